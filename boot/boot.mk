# The boot test: the driver in real UEFI firmware, Debian's OVMF under qemu-system-x86_64.
#
#   make boot-images  the boot programs, the factory tool smbios-id.efi and the boot-test build
#                     of the driver, in $(BOOT)
#   make qemu         boots DESC (default the reference platform) and prints dmidecode's decoding
#                     of the table the firmware then holds
#   make boot-bench   one boot under -icount: the guest instructions LoadImage and StartImage
#                     take for the driver and for an image whose entry only returns (the TSC
#                     counts them, on AArch64 the PMU's cycle counter: boot/BootRecorder.h)
#   make os-images    the OS boot's kernel and initramfs, in $(BOOT)/os (boot/os/)
#   make os-test      the OS boots (tests/os-boot.sh): Linux after the driver, and what it shows
#   make power-cut-test  power cuts while smbios-id sets an identity in the OS boot, every chosen
#                     point and POWER_CUT_RANDOM (16) random moments (tests/os-power-cut.sh)
#   make boot-faults  every host fault point on the reference platform and its first boot, each
#                     failed in OVMF and in the host alike (tests/boot-faults.sh), BOOT_JOBS
#                     boots side by side (default: nproc)
#   make boot-sweep   COUNT generated platforms from SEED (defaults 100 and 1), each booted and
#                     checked against the host (tests/boot-sweep.sh); BOOT_JOBS boots at a time
#
# `make test` runs the scenarios through tests/boot-scenarios.sh, and the driver dispatched by
# the DXE core from a firmware volume through tests/boot-dispatch.sh. Every boot runs OVMF_CODE
# on a copy of OVMF_VARS (the Makefile's defaults are Debian's), which the boot scripts read from
# the environment.

BOOT ?= $(BUILD)/boot
# Where the boot-test build of the driver reads the identity block, and where the test platform
# driver places it: AllocatePages(AllocateAddress) gets it in OVMF with -m 256; the AArch64 virt
# machine's RAM starts at 0x40000000, and the firmware allocates it from the top down.
BOOT_ID_BLOCK_BASE := $(if $(filter aarch64,$(ARCH)),0x43000000,0x3000000)
# The boot programs' settings; a change rebuilds them (the stamp as for the image, Makefile).
BOOT_STAMP = $(BOOT)/obj/settings.stamp
BOOT_SETTINGS = $(strip $(IMAGE_CXX) $(BOOT_CXXFLAGS) | $(IMAGE_LINK) $(BOOT_LDFLAGS))
BOOT_DRIVER := $(BOOT)/driver/SmbiosIdentityDxe.efi
BOOT_CHECK := $(HOST)/bin/boot-check

BOOT_CXXFLAGS := $(UEFI_CXXFLAGS) -Os $(DRIVER_WARNINGS) -I. \
  -DBOOT_ID_BLOCK_BASE=$(BOOT_ID_BLOCK_BASE) -DBOOT_DRIVER_FILE='"$(FFS_NAME)"'
BOOT_LDFLAGS := /nodefaultlib /Brepro /opt:ref /debug:none
BOOT_HEADERS := $(wildcard boot/*.h) firmware/Uefi.h firmware/Platform.h firmware/DriverGuids.h \
  firmware/Hii.h firmware/Pcd.h firmware/PlatformProtocols.h firmware/Smbios.h \
  firmware/FirmwareVolume.h firmware/DriverVariables.h firmware/GuidText.h firmware/BaseLib.h \
  sources/IdentityFields.h sources/ManufacturingData.h sources/TagsRecord.h \
  factory/FactoryIdentity.h tools/ProjectVersion.h
BOOT_LIB := $(BOOT)/obj/BootLib.obj $(BOOT)/obj/Runtime.obj
BOOT_PROGRAMS := $(BOOT)/bin/BootLoader.efi $(BOOT)/bin/TestPlatform.efi \
  $(BOOT)/bin/EmptyImage.efi $(BOOT)/bin/DumpApp.efi $(BOOT)/bin/FvDispatch.efi \
  $(BOOT)/bin/FlashPlatform.efi $(BOOT)/bin/smbios-id.efi
# The firmware volume boot/FvDispatch.cpp hands to the DXE core: the boot-test driver's FFS
# file, in a volume of this name (the driver's device path shows it).
BOOT_VOLUME := $(BOOT)/fv/SmbiosIdentityDxe.fv
BOOT_VOLUME_NAME := F9BCF578-DF12-4697-A146-196978F874E8

.PHONY: boot-images boot-driver boot-volume qemu boot-bench os-images os-test power-cut-test boot-faults boot-sweep

boot-images: $(BOOT_PROGRAMS) boot-driver boot-volume

# The driver built a second time, into its own folder, differing from the platform image only in
# the identity block's base, which it keeps beside the image (driver/id-block-base) for the
# scripts that place the block or compare the two builds. The sub-make knows when it is up to
# date.
boot-driver:
	@$(MAKE) -s --no-print-directory image BUILD=$(BOOT)/driver \
	  IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=$(BOOT_ID_BLOCK_BASE)
	@echo $(BOOT_ID_BLOCK_BASE) >$(BOOT)/driver/id-block-base

# Packed with the fvpack the driver's own build made for its FFS file; cheap enough to redo.
boot-volume: boot-driver
	@mkdir -p $(dir $(BOOT_VOLUME))
	@$(BOOT)/driver/tools/fvpack fv $(BOOT_VOLUME) --name $(BOOT_VOLUME_NAME) \
	  $(BOOT)/driver/SmbiosIdentityDxe.ffs

$(BOOT)/obj/%.obj: boot/%.cpp $(BOOT_HEADERS) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(BOOT_CXXFLAGS) -c $< -o $@

# The driver's own memcpy and friends serve the boot programs too.
$(BOOT)/obj/Runtime.obj: firmware/image/Runtime.cpp $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(BOOT_CXXFLAGS) -c $< -o $@

$(BOOT)/bin/BootLoader.efi: $(BOOT)/obj/Loader.obj $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_application /entry:BootLoaderEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

# The test platform driver: its set-up and wrappers, the platform protocols, the recorder, the
# meter, the PCD wrapper.
TEST_PLATFORM_OBJECTS := $(patsubst %,$(BOOT)/obj/%.obj,TestPlatform PlatformAnswers Recorder Meter \
  PcdWrapper)

$(BOOT)/bin/TestPlatform.efi: $(TEST_PLATFORM_OBJECTS) $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_boot_service_driver /entry:TestPlatformEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

# The platform driver in flash: the test platform's protocol answers and PCD wrapper, with a
# recorder and a meter that keep nothing.
FLASH_PLATFORM_OBJECTS := $(patsubst %,$(BOOT)/obj/%.obj,FlashPlatform PlatformAnswers PcdWrapper \
  QuietPlatform)

$(BOOT)/bin/FlashPlatform.efi: $(FLASH_PLATFORM_OBJECTS) $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_boot_service_driver /entry:FlashPlatformEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

$(BOOT)/bin/EmptyImage.efi: $(BOOT)/obj/EmptyImage.obj $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_boot_service_driver /entry:EmptyImageEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

$(BOOT)/bin/DumpApp.efi: $(BOOT)/obj/DumpApp.obj $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_application /entry:DumpAppEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

# The factory tool for the UEFI shell: its rules are the Linux form's, built freestanding here.
$(BOOT)/obj/FactoryIdentity.obj: factory/FactoryIdentity.cpp $(BOOT_HEADERS) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(BOOT_CXXFLAGS) -c $< -o $@

# The set's journal, which the UEFI form reads and writes as the Linux form does.
$(BOOT)/obj/SmbiosIdApp.obj: factory/FactoryJournal.h factory/FactorySet.h
$(BOOT)/obj/FactoryJournal.obj: factory/FactoryJournal.cpp factory/FactoryJournal.h \
    $(BOOT_HEADERS) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(BOOT_CXXFLAGS) -c $< -o $@

# The set carried out by the journal's rule, the Linux form's engine on the firmware's variables.
$(BOOT)/obj/FactorySet.obj: factory/FactorySet.cpp factory/FactorySet.h factory/FactoryJournal.h \
    $(BOOT_HEADERS) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(BOOT_CXXFLAGS) -c $< -o $@

$(BOOT)/bin/smbios-id.efi: $(BOOT)/obj/SmbiosIdApp.obj $(BOOT)/obj/FactoryIdentity.obj \
    $(BOOT)/obj/FactoryJournal.obj $(BOOT)/obj/FactorySet.obj $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_application /entry:SmbiosIdAppEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

$(BOOT)/bin/FvDispatch.efi: $(BOOT)/obj/FvDispatch.obj $(BOOT_LIB) $(BOOT_STAMP)
	@mkdir -p $(dir $@)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) /subsystem:efi_application /entry:FvDispatchEntry $(BOOT_LDFLAGS) \
	  /out:$@ $(filter %.obj,$^)

# The OS boot's kernel (the newest in /boot) and the initramfs built from installed packages,
# boot/os/init and the factory tool of the host build (SMBIOS_ID, its static build). Always
# redone: a kernel update in /boot is no prerequisite make could see, and packing takes a second.
# On AArch64 the kernel, busybox and chattr are Debian's arm64 packages, which make deps fetches
# by multiarch into ARM64_ROOT (scripts/arm64-root.sh), and the factory tool is a cross build of
# the static one (make factory-tool).
ARM64_ROOT ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/smbios-identity-dxe/arm64-root
ifeq ($(ARCH),aarch64)
SMBIOS_ID ?= $(BUILD)/factory-tool/bin/smbios-id-static
OS_ROOT := --root $(ARM64_ROOT)
os-images: factory-tool
else
SMBIOS_ID ?= $(HOST)/bin/smbios-id-static
OS_ROOT :=
endif
os-images:
	@boot/os/make-initramfs.sh --smbios-id $(SMBIOS_ID) $(OS_ROOT) $(BOOT)/os

# The static factory tool built for ARCH's Linux by clang and Debian's cross binutils and
# libraries (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu): the host build's sources, with no
# test or benchmark libraries.
FACTORY_TOOL_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_TARGET=$(ARCH)-linux-gnu -DCMAKE_SYSTEM_NAME=Linux \
  -DCMAKE_SYSTEM_PROCESSOR=$(ARCH) -DDRIVER_OBJECT_LINKER=$(ARCH)-linux-gnu-ld \
  -DFACTORY_TOOL_ONLY=ON

.PHONY: factory-tool
$(BUILD)/factory-tool/build.ninja: CMakeLists.txt $(BUILD)/factory-tool/settings.stamp
	cmake -S . -B $(BUILD)/factory-tool $(FACTORY_TOOL_CMAKE)
	@touch $@

factory-tool: $(BUILD)/factory-tool/build.ninja
	cmake --build $(BUILD)/factory-tool -j $(JOBS) --target smbios-id-static

# Steps that take longer than a few seconds say what runs and about how long it takes first; the
# figures are from boots on a machine of 15 cores: a boot under TCG takes about 6 s, one under
# -icount about 50 s, an OS boot about 20 s.
# $(call about,SECONDS): "about N s" or "about N min".
about = about $(if $(filter 0,$(shell expr $1 / 120)),$1 s,$(shell expr \( $1 + 30 \) / 60) min)

os-test: deps
	@$(MAKE) --no-print-directory image host
	@echo "os-test: the OS boots, Linux after the driver in OVMF, side by side ($(call about,40))"
	$(BOOT_TESTS_IN) bash tests/os-boot.sh $(CURDIR) $(HOST)

# make test runs tests/os-power-cut.sh's quick set (8 set cuts, 2 DXE cuts); this is the whole.
power-cut-test: deps
	@$(MAKE) --no-print-directory image host
	@echo "power-cut-test: power cuts while provisioning, two chains of boots side by side ($(call about,420))"
	$(BOOT_TESTS_IN) POWER_CUTS=full bash tests/os-power-cut.sh $(CURDIR) $(HOST)

# The boot tests these targets run keep their images in BUILD's folders: build/ on x86-64, as
# under make test, and build/aarch64/ for ARCH=aarch64 (tests/lib/boot-test.sh's BOOT_TEST_ROOT).
BOOT_TESTS_IN = BOOT_TEST_ROOT=$(abspath $(BUILD))

BOOT_JOBS ?= $(shell nproc)
# About 270 points, a boot each.
boot-faults: deps
	@$(MAKE) --no-print-directory image host
	@echo "boot-faults: every fault point of the reference platform and its first boot, a boot" \
	  "each, $(BOOT_JOBS) side by side ($(call about,$(shell expr 270 \* 7 / $(BOOT_JOBS))))"
	$(BOOT_TESTS_IN) BOOT_FAULTS=all BOOT_JOBS=$(BOOT_JOBS) bash tests/boot-faults.sh $(CURDIR) $(HOST)

# The platform description make qemu boots (and make run shows).
DESC ?= platforms/reference.json
qemu: deps
	@$(MAKE) --no-print-directory host boot-images
	@boot/run-qemu.sh --images $(BOOT) --tool $(BOOT_CHECK) --decode $(DESC)

boot-bench: deps
	@$(MAKE) --no-print-directory host boot-images
	@echo "boot-bench: one boot of the reference platform under -icount, the guest's" \
	  "instructions counted ($(call about,$(if $(filter aarch64,$(ARCH)),5,50)))"
	@boot/run-qemu.sh --images $(BOOT) --tool $(BOOT_CHECK) --icount --costs platforms/reference.json

COUNT ?= 100
SEED ?= 1
boot-sweep: deps
	@$(MAKE) --no-print-directory image host
	@echo "boot-sweep: $(COUNT) generated platforms from seed $(SEED), a boot each," \
	  "$(BOOT_JOBS) side by side ($(call about,$(shell expr $(COUNT) \* 6 / $(BOOT_JOBS) + 10)))"
	$(BOOT_TESTS_IN) SWEEP_COUNT=$(COUNT) SWEEP_SEED=$(SEED) bash tests/boot-sweep.sh $(CURDIR) $(HOST)
