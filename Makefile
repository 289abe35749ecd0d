# Entry points for a firmware engineer: `make run` shows what the driver publishes on the
# reference platform, `make test` builds and runs every test. Both install what is missing.

BUILD ?= build
HOST := $(BUILD)/host
IMAGE := $(BUILD)/SmbiosIdentityDxe.efi
FFS := $(BUILD)/SmbiosIdentityDxe.ffs
JOBS ?= $(shell nproc)

# ---------------------------------------------------------------------------------------------
# The driver image: PE32+ boot-service driver, freestanding, no runtime library.

IMAGE_CXX ?= clang++
IMAGE_LINK ?= lld-link
IMAGE_CXXFLAGS := -target x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-stack-protector -mno-red-zone -mno-stack-arg-probe \
  -std=c++20 -Oz -flto -Wall -Wextra -Werror -I. $(IMAGE_DEFINES)
# Size matters in flash: whole-program optimisation across the driver's objects; constants share
# the code's read-only, executable section (data stays apart, writable and not executable); the
# file keeps sections on 32-byte boundaries as UEFI images commonly do, while in memory every
# section still starts on its own 4 KiB page. The linked image then goes through tools/fvpack,
# which cuts the headers to what a UEFI loader reads and zeroes the time stamp (so the image is
# the same from the same sources).
IMAGE_LDFLAGS := /subsystem:efi_boot_service_driver /entry:SmbiosIdentityDxeEntry /nodefaultlib \
  /opt:ref /opt:icf /debug:none /merge:.rdata=.text /filealign:32
LINKED_IMAGE := $(BUILD)/image/SmbiosIdentityDxe.linked.efi
HOST_CXX ?= clang++
FVPACK := $(BUILD)/tools/fvpack

DRIVER_SOURCES := $(sort $(wildcard firmware/*.cpp core/*.cpp sources/*.cpp resources/*.cpp records/*.cpp))
IMAGE_SOURCES := $(DRIVER_SOURCES) $(sort $(wildcard firmware/image/*.cpp))
IMAGE_OBJECTS := $(patsubst %.cpp,$(BUILD)/image/%.obj,$(IMAGE_SOURCES))
DRIVER_HEADERS := $(wildcard firmware/*.h core/*.h sources/*.h resources/*.h records/*.h)

ASAN := $(BUILD)/asan
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: all deps image host asan fuzz-build fuzz run test bench clean
all: image host

deps:
	@scripts/install-deps.sh

image: $(IMAGE) $(FFS)

$(BUILD)/image/%.obj: %.cpp $(DRIVER_HEADERS) Makefile
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(IMAGE_CXXFLAGS) -c $< -o $@

$(LINKED_IMAGE): $(IMAGE_OBJECTS)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) $(IMAGE_LDFLAGS) /out:$@ $(IMAGE_OBJECTS)

$(IMAGE): $(LINKED_IMAGE) $(FVPACK)
	@echo "  IMAGE  $@"
	@$(FVPACK) image $@ $(LINKED_IMAGE)

# The driver as an FFS file for a platform's firmware volume (README, "Packaging for a firmware
# volume"), packed by our own tools/fvpack, a standalone program built here with the host
# compiler. The dependency expression names every protocol the driver relies on at entry: SMBIOS,
# HII database, HII string, PCD, platform services, and the variable and variable-write
# architectural protocols.
FFS_NAME := 9CE93013-35AC-43FA-A517-A9D280164178
FFS_DEPEX := 03583FF6-CB36-4940-947E-B9B39F4AFAF7 EF9FC172-A1B2-4693-B327-6D32FC416042 \
  0FD96974-23AA-4CDC-B9CB-98D17750322A 11B34006-D85B-4D0A-A290-D5A571310EF7 \
  EBE5F44E-BE74-4A52-96BE-A0B9DF0AD050 1E5668E2-8481-11D4-BCF1-0080C73C8881 \
  6441F818-6362-4E44-B570-7DBA31DD2453

# fvpack needs nothing but the standard library and the header-only text and layouts it shares
# with the host build and the boot programs.
FVPACK_HEADERS := firmware/FirmwareVolume.h firmware/GuidText.h

$(FVPACK): tools/fvpack.cpp $(FVPACK_HEADERS)
	@mkdir -p $(dir $@)
	@echo "  HOSTCXX $<"
	@$(HOST_CXX) -std=c++20 -O2 -Wall -Wextra -Werror -I. -o $@ $<

$(FFS): $(IMAGE) $(FVPACK) Makefile
	@echo "  FFS    $@"
	@$(FVPACK) ffs $@ --name $(FFS_NAME) --pe32 $(IMAGE) --ui SmbiosIdentityDxe \
	  $(addprefix --requires ,$(FFS_DEPEX))

# ---------------------------------------------------------------------------------------------
# The host build: the same driver sources on the simulated firmware, with the tools and tests.

$(HOST)/build.ninja: CMakeLists.txt
	cmake -S . -B $(HOST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDRIVER_IMAGE=$(abspath $(IMAGE))

host: $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

# The same host build under AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN)/build.ninja: CMakeLists.txt
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DDRIVER_IMAGE=$(abspath $(IMAGE)) -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"

asan: $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# The fuzzer: every outside input the driver reads, one whole driver run per input.
$(FUZZ)/build.ninja: CMakeLists.txt
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DFUZZING=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $(SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"

fuzz-build: $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

# New inputs the fuzzer finds go to the build folder; the seeds in fuzz/corpus stay as they are.
fuzz: deps fuzz-build
	@mkdir -p $(FUZZ)/corpus
	$(FUZZ)/bin/driver-fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  $(FUZZ)/corpus fuzz/corpus

run: deps
	@$(MAKE) --no-print-directory image host
	$(HOST)/bin/smbios-sim

test: deps
	@$(MAKE) --no-print-directory image host asan fuzz-build
	ASAN_OPTIONS=detect_leaks=1 $(ASAN)/bin/driver-tests --gtest_brief=1
	@mkdir -p $(FUZZ)/corpus
	$(FUZZ)/bin/driver-fuzzer -runs=5000 -print_final_stats=1 $(FUZZ)/corpus fuzz/corpus
	cd $(HOST) && ctest --output-on-failure -j $(JOBS)

# valgrind reads DWARF 4, not the DWARF 5 clang writes by default.
PROFILE := $(BUILD)/profile
$(PROFILE)/build.ninja: CMakeLists.txt
	cmake -S . -B $(PROFILE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-gdwarf-4 -DDRIVER_IMAGE=$(abspath $(IMAGE))

bench: deps
	@$(MAKE) --no-print-directory image host $(PROFILE)/build.ninja
	cmake --build $(PROFILE) -j $(JOBS) --target smbios-sim
	$(HOST)/bin/driver-bench
	@bench/own-work.sh $(PROFILE)/bin/smbios-sim
	@$(MAKE) --no-print-directory boot-bench

clean:
	rm -rf $(BUILD)

# ---------------------------------------------------------------------------------------------
# The boot test in real UEFI firmware (OVMF under QEMU).
include boot/boot.mk
