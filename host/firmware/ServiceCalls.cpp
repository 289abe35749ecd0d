#include "host/firmware/ServiceCalls.h"
#include "firmware/DriverServices.h"

namespace host {

std::optional<EFI_STATUS> ServiceCalls::Enter(const std::string &Service) {
  uint64_t Call = ++Counts_[Service];
  Log_.push_back(Service);
  auto Fault = Faults_.find({Service, Call});
  if (Fault == Faults_.end()) {
    return std::nullopt;
  }
  return Fault->second;
}

bool ServiceCalls::Breaks(const std::string &Service, Breach Kind) const {
  auto Found = Breaches_.find({Service, Count(Service)});
  return Found != Breaches_.end() && Found->second == Kind;
}

void ServiceCalls::FailCall(const std::string &Service, uint64_t Call, EFI_STATUS Status) {
  Faults_[{Service, Call}] = Status;
}

void ServiceCalls::BreakContract(const std::string &Service, uint64_t Call, Breach Kind) {
  Breaches_[{Service, Call}] = Kind;
}

void ServiceCalls::ClearFaults() {
  Faults_.clear();
  Breaches_.clear();
}

uint64_t ServiceCalls::Count(const std::string &Service) const {
  auto Found = Counts_.find(Service);
  return Found == Counts_.end() ? 0 : Found->second;
}

EFI_STATUS FailureOf(const std::string &Service) {
  if (Service == DRIVER_SERVICE_NAMES[DriverServiceAllocatePool]) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Service == DRIVER_SERVICE_NAMES[DriverServiceLocateProtocol]) {
    return EFI_NOT_FOUND;
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace host
