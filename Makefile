# Entry points for a firmware engineer: `make run` shows what the driver publishes on the
# reference platform, `make test` builds and runs every test. Both install what is missing.
# `make help` lists the targets and the variables that matter; `make` alone builds the image and
# the host build.

# The architecture the firmware images are built for: x86_64 (the default) or aarch64. Each has
# its own build folder; the host build and its tools are the machine's own, one for both.
ARCH ?= x86_64
ifeq ($(ARCH),x86_64)
  BUILD ?= build
  HOST := $(BUILD)/host
  UEFI_TARGET := x86_64-unknown-windows
  # No red zone: the firmware's interrupt handlers run on the stack the driver is using.
  UEFI_ARCH_FLAGS := -mno-red-zone -mno-stack-arg-probe
else ifeq ($(ARCH),aarch64)
  BUILD ?= build/aarch64
  HOST := build/host
  UEFI_TARGET := aarch64-unknown-windows
  # A DXE driver runs with the MMU on and unaligned access to normal memory allowed, as UEFI
  # asks of AArch64 firmware: no strict alignment (which EDK II keeps for code that runs in
  # place from flash before memory is set up). The identity block's fields are all read at
  # their natural alignment.
  UEFI_ARCH_FLAGS := -mno-stack-arg-probe
else
  $(error ARCH is x86_64 or aarch64, not "$(ARCH)")
endif
IMAGE := $(BUILD)/SmbiosIdentityDxe.efi
FFS := $(BUILD)/SmbiosIdentityDxe.ffs
DEPEX := $(BUILD)/SmbiosIdentityDxe.depex
JOBS ?= $(shell nproc)
# V=1: every command's output as it runs (make test, make fuzz); else a line per step and logs.
V ?= 0

# ---------------------------------------------------------------------------------------------
# The driver image: PE32+ boot-service driver, freestanding, no runtime library.

IMAGE_CXX ?= clang++
IMAGE_LINK ?= lld-link
include driver.mk
# What the image and the boot programs share: UEFI code for ARCH with no stack probes or stack
# protector (the firmware provides none of their helpers).
UEFI_CXXFLAGS := -target $(UEFI_TARGET) $(DRIVER_CXXFLAGS) -fno-stack-protector \
  $(UEFI_ARCH_FLAGS) -std=c++20
IMAGE_CXXFLAGS := $(UEFI_CXXFLAGS) -Oz -flto $(DRIVER_WARNINGS) -I. $(IMAGE_DEFINES)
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
# Extra compiler flags for the host build (and the sanitizer, fuzzer and profile builds).
HOST_CXXFLAGS ?=
FVPACK := $(BUILD)/tools/fvpack

DRIVER_SOURCES := $(sort $(wildcard $(addsuffix /*.cpp,$(DRIVER_ROOMS))))
IMAGE_SOURCES := $(DRIVER_SOURCES) $(sort $(wildcard firmware/image/*.cpp))
IMAGE_OBJECTS := $(patsubst %.cpp,$(BUILD)/image/%.obj,$(IMAGE_SOURCES))
DRIVER_HEADERS := $(wildcard $(addsuffix /*.h,$(DRIVER_ROOMS)))

ASAN := $(BUILD)/asan
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
# The fuzz targets make fuzz runs (names from fuzz_target in CMakeLists.txt); empty: every one.
FUZZ_TARGETS ?=
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

# The firmware the boots run on, handed to the boot scripts through the environment with ARCH:
# Debian's OVMF, or on AArch64 Debian's build of the same firmware for Arm's virtual machine.
ifeq ($(ARCH),aarch64)
  OVMF_CODE ?= /usr/share/AAVMF/AAVMF_CODE.fd
  OVMF_VARS ?= /usr/share/AAVMF/AAVMF_VARS.fd
else
  OVMF_CODE ?= /usr/share/OVMF/OVMF_CODE_4M.fd
  OVMF_VARS ?= /usr/share/OVMF/OVMF_VARS_4M.fd
endif
export ARCH OVMF_CODE OVMF_VARS

.PHONY: all help deps image host asan fuzz-build fuzz run test bench clean
all: image host

deps:
	@scripts/install-deps.sh

# ---------------------------------------------------------------------------------------------
# Settings stamps. Each build keeps the settings its outputs depend on (compiler, flags,
# defines, configure options) in a file of its folder, rewritten only when they change, and
# that file is a prerequisite of the outputs: `make image IMAGE_DEFINES=...` after a build with
# other defines rebuilds the image rather than keeping the one for the old settings.

# $(call same-text,A,B): non-empty when A and B are the same text.
same-text = $(and $(findstring x$1x,x$2x),$(findstring x$2x,x$1x))
# The recipe that writes TEXT into the stamp $@.
write-stamp = $(shell mkdir -p $(@D))$(file >$@,$1)
# $(call settings-stamp,FILE,VARIABLE): FILE, when it exists, holds VARIABLE's value from now on
# (rewritten, and so newer than what was built, only when it held something else); a missing
# FILE is written by its rule when something needs it.
refresh-stamp = $(if $(call same-text,$(file <$1),$2),,$(file >$1,$2))
settings-stamp = $(if $(wildcard $1),$(call refresh-stamp,$1,$($2)))$(eval \
  $1: ; @$$(call write-stamp,$$($2)))

IMAGE_STAMP := $(BUILD)/image/settings.stamp
IMAGE_SETTINGS = $(strip $(IMAGE_CXX) $(IMAGE_CXXFLAGS) | $(IMAGE_LINK) $(IMAGE_LDFLAGS) | \
  $(FFS_NAME) $(FFS_DEPEX))

# ---------------------------------------------------------------------------------------------
# The image, its FFS file and its dependency expression.

image: $(IMAGE) $(FFS) $(DEPEX)

$(BUILD)/image/%.obj: %.cpp $(DRIVER_HEADERS) Makefile driver.mk $(IMAGE_STAMP)
	@mkdir -p $(dir $@)
	@echo "  CXX    $<"
	@$(IMAGE_CXX) $(IMAGE_CXXFLAGS) -c $< -o $@

$(LINKED_IMAGE): $(IMAGE_OBJECTS) $(IMAGE_STAMP)
	@echo "  LINK   $@"
	@$(IMAGE_LINK) $(IMAGE_LDFLAGS) /out:$@ $(IMAGE_OBJECTS)

$(IMAGE): $(LINKED_IMAGE) $(FVPACK)
	@echo "  IMAGE  $@"
	@$(FVPACK) image $@ $(LINKED_IMAGE)

# The driver as an FFS file for a platform's firmware volume (docs/integration.md, "Packaging for a
# firmware volume"), packed by our own tools/fvpack, a standalone program built here with the host
# compiler. The dependency expression names every protocol the driver relies on at entry: SMBIOS,
# HII database, HII string, PCD, platform services, and the variable and variable-write
# architectural protocols: firmware/DriverDepex.h's table, which the host tests check the built
# expression against, and which fvpack info names them by.
FFS_NAME := 9CE93013-35AC-43FA-A517-A9D280164178
FFS_DEPEX := 03583FF6-CB36-4940-947E-B9B39F4AFAF7 EF9FC172-A1B2-4693-B327-6D32FC416042 \
  0FD96974-23AA-4CDC-B9CB-98D17750322A 11B34006-D85B-4D0A-A290-D5A571310EF7 \
  EBE5F44E-BE74-4A52-96BE-A0B9DF0AD050 1E5668E2-8481-11D4-BCF1-0080C73C8881 \
  6441F818-6362-4E44-B570-7DBA31DD2453

# fvpack is tools/fvpack.cpp and tools/fvpack/*.cpp (CMakeLists.txt builds the same), with the
# header-only text and layouts it shares with the host build and the boot programs, the tools'
# version text, and liblzma for compressed sections. This build, which make image needs before
# any host build, leaves out what reads platform descriptions (id-block): the host build's
# fvpack has it.
FVPACK_SOURCES := tools/fvpack.cpp $(sort $(wildcard tools/fvpack/*.cpp))
FVPACK_HEADERS := firmware/FirmwareVolume.h firmware/GuidText.h firmware/DriverDepex.h \
  firmware/Uefi.h firmware/Platform.h firmware/Hii.h firmware/Pcd.h firmware/PlatformProtocols.h \
  firmware/Smbios.h firmware/LittleEndian.h tools/Version.h \
  firmware/IdentityBlock.h tools/ProjectVersion.h $(wildcard tools/fvpack/*.h)

$(FVPACK): $(FVPACK_SOURCES) $(FVPACK_HEADERS)
	@mkdir -p $(dir $@)
	@echo "  HOSTCXX $<"
	@$(HOST_CXX) -std=c++20 -O2 -Wall -Wextra -Werror -I. -DFVPACK_WITHOUT_DESCRIPTIONS -o $@ \
	  $(FVPACK_SOURCES) -llzma

$(FFS): $(IMAGE) $(FVPACK) Makefile $(IMAGE_STAMP)
	@echo "  FFS    $@"
	@$(FVPACK) ffs $@ --name $(FFS_NAME) --pe32 $(IMAGE) --ui SmbiosIdentityDxe \
	  $(addprefix --requires ,$(FFS_DEPEX))

# The same dependency expression on its own, the bytes of the FFS file's DXE_DEPEX section, for
# a platform build that packs the driver with its own tools.
$(DEPEX): $(FVPACK) Makefile $(IMAGE_STAMP)
	@echo "  DEPEX  $@"
	@$(FVPACK) depex $@ $(addprefix --requires ,$(FFS_DEPEX))

# ---------------------------------------------------------------------------------------------
# The host build: the same driver sources on the simulated firmware, with the tools and tests.
# Each CMake build is configured again whenever its settings change, so a setting given on make's
# command line reaches a build configured before.

# The host build's tests read the x86-64 image; an AArch64 make points it at the same one, so the
# host build's settings stay as they are.
HOST_DRIVER_IMAGE := $(if $(filter aarch64,$(ARCH)),build/SmbiosIdentityDxe.efi,$(IMAGE))
HOST_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
  -DCMAKE_CXX_FLAGS="$(HOST_CXXFLAGS)" -DDRIVER_IMAGE=$(abspath $(HOST_DRIVER_IMAGE))

$(HOST)/build.ninja: CMakeLists.txt $(HOST)/settings.stamp
	cmake -S . -B $(HOST) $(HOST_CMAKE)
	@touch $@

host: $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)

# The same host build under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
  -DDRIVER_IMAGE=$(abspath $(IMAGE)) -DCMAKE_CXX_FLAGS="$(SANITIZE) $(HOST_CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"

$(ASAN)/build.ninja: CMakeLists.txt $(ASAN)/settings.stamp
	cmake -S . -B $(ASAN) $(ASAN_CMAKE)
	@touch $@

asan: $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# The fuzz targets: every outside input the driver reads, one whole driver run per input, and
# every reader of outside bytes in the tools (fuzz/*.cpp).
FUZZ_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
  -DFUZZING=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $(SANITIZE) $(HOST_CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"

$(FUZZ)/build.ninja: CMakeLists.txt $(FUZZ)/settings.stamp
	cmake -S . -B $(FUZZ) $(FUZZ_CMAKE)
	@touch $@

fuzz-build: $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

# scripts/fuzz.sh keeps new inputs in build/fuzz/corpus/TARGET and crash files in
# build/fuzz/artifacts/TARGET, checks that the seeds in fuzz/corpus stay as they are, and logs to
# build/fuzz/logs/TARGET.log. FUZZ_SECONDS is checked before anything is built: libFuzzer takes
# 0 as no limit and reads text as 0, so a slip would fuzz without end.
digits-removed = $(subst 0,,$(subst 1,,$(subst 2,,$(subst 3,,$(subst 4,,$(subst 5,,$(subst \
  6,,$(subst 7,,$(subst 8,,$(subst 9,,$1))))))))))
whole-number = $(and $(filter 1,$(words $1)),$(if $(call digits-removed,$1),,$(subst 0,,$1)))
ifneq ($(filter fuzz,$(MAKECMDGOALS)),)
  ifeq ($(call whole-number,$(FUZZ_SECONDS)),)
    $(error FUZZ_SECONDS must be a whole number of seconds, at least 1, not "$(FUZZ_SECONDS)")
  endif
endif
fuzz: deps fuzz-build
	@echo "fuzzing each target for $(FUZZ_SECONDS) s (FUZZ_SECONDS=N, FUZZ_TARGETS=NAME...; logs $(FUZZ)/logs/)"
	@V=$(V) scripts/fuzz.sh $(FUZZ) --seconds $(FUZZ_SECONDS) $(FUZZ_TARGETS)

run: deps
	@$(MAKE) --no-print-directory image host
	$(HOST)/bin/smbios-sim $(DESC)

# Quiet unless V=1: a line per stage as it starts, its output in build/test-logs/, and a summary
# line per stage at the end; a stage that fails shows the end of its log and stops the run.
TEST_LOGS := $(BUILD)/test-logs
STAGE := V=$(V) IMAGE=$(IMAGE) scripts/test-stage.sh
# make test runs both architectures' tests, the AArch64 ones under the label aarch64: with
# ARCH=aarch64 given to it the x86-64 tests would be handed Arm's firmware and programs.
ifneq ($(and $(filter aarch64,$(ARCH)),$(filter test,$(MAKECMDGOALS))),)
  $(error make test runs both architectures' tests (the AArch64 ones labelled aarch64): run it \
    without ARCH)
endif
test: deps
	@$(STAGE) start $(TEST_LOGS)
	@$(STAGE) build $(TEST_LOGS) $(MAKE) --no-print-directory image host asan fuzz-build
	@$(STAGE) sanitizer $(TEST_LOGS) env ASAN_OPTIONS=detect_leaks=1 \
	  $(ASAN)/bin/driver-tests --gtest_brief=1
	@$(STAGE) fuzz $(TEST_LOGS) scripts/fuzz.sh $(FUZZ) --runs 5000
	@$(STAGE) ctest $(TEST_LOGS) ctest --test-dir $(HOST) --output-on-failure -j $(JOBS)
	@$(STAGE) summary $(TEST_LOGS)

# valgrind reads DWARF 4, not the DWARF 5 clang writes by default.
PROFILE := $(BUILD)/profile
PROFILE_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
  -DCMAKE_CXX_FLAGS="-gdwarf-4 $(HOST_CXXFLAGS)" -DDRIVER_IMAGE=$(abspath $(IMAGE))

$(PROFILE)/build.ninja: CMakeLists.txt $(PROFILE)/settings.stamp
	cmake -S . -B $(PROFILE) $(PROFILE_CMAKE)
	@touch $@

# driver-bench is a release build, optimised with NDEBUG (the host build's RelWithDebInfo); the
# "Library was built as DEBUG" warning it prints is about Debian's libbenchmark, compiled
# without NDEBUG, and driver-bench says so above it.
bench: deps
	@$(MAKE) --no-print-directory image host $(PROFILE)/build.ninja
	@$(MAKE) --no-print-directory image ARCH=aarch64
	cmake --build $(PROFILE) -j $(JOBS) --target smbios-sim
	$(HOST)/bin/driver-bench
	@bench/own-work.sh $(PROFILE)/bin/smbios-sim
	@$(MAKE) --no-print-directory boot-bench

clean:
	rm -rf $(BUILD)

# ---------------------------------------------------------------------------------------------
# The boot test in real UEFI firmware (OVMF under QEMU).
include boot/boot.mk
include boot/flash.mk
include integration/edk2/edk2.mk

# ---------------------------------------------------------------------------------------------
# What `make help` prints: the targets and the variables that matter, with their values.

define HELP_TEXT
Targets (make with none builds image and host):
  image          $(IMAGE), .ffs (for a firmware volume) and .depex
  host           the host build in $(HOST): smbios-sim, smbios-check, smbios-id, boot-check,
                 fvpack, tests
  run            builds, then shows what the driver publishes on DESC (smbios-sim)
  test           builds and runs every test: sanitizer run, fuzz pass, CTest with the boot tests
  asan           the host build under AddressSanitizer and UBSan, in $(ASAN)
  fuzz           runs each fuzz target for FUZZ_SECONDS; new inputs and crashes kept in $(FUZZ)
  bench          times a driver run on the host, counts its instructions, then boot-bench
  boot-images    the boot programs (smbios-id.efi among them) and the boot-test build of the
                 driver, in $(BOOT)
  qemu           boots DESC in OVMF and prints dmidecode's decoding of the table
  boot-bench     one boot under -icount: what LoadImage and StartImage cost the driver
  os-images      the OS boot's kernel and initramfs, in $(BOOT)/os
  os-test        the OS boots: Linux after the driver, and what it shows
  power-cut-test power cuts while smbios-id sets an identity in the OS boot (all cuts)
  flash-image    OVMF_CODE with the driver in its flash, in $(FLASH)
  flash-test     boots that image with Linux, no boot programs, and checks what Linux shows
  boot-faults    every fault point of the reference platform failed in OVMF and in the host
  boot-sweep     COUNT generated platforms from SEED, each booted and checked against the host
  deps           installs the Debian packages that are missing
  clean          removes $(BUILD)
  help           this list
Variables (VARIABLE=value on the command line; current value in brackets):
  ARCH           x86_64 or aarch64: the firmware images' architecture [$(ARCH)]
  BUILD          the build folder [$(BUILD)]
  JOBS           parallel compile jobs [$(JOBS)]
  V              1: every command's output as it runs (test, fuzz) [$(V)]
  IMAGE_DEFINES  extra defines for the image, e.g. -DFIRMWARE_ID_BLOCK_BASE=0x... [$(IMAGE_DEFINES)]
  HOST_CXXFLAGS  extra compiler flags for the host builds [$(HOST_CXXFLAGS)]
  FUZZ_SECONDS   how long make fuzz runs each target, whole seconds [$(FUZZ_SECONDS)]
  FUZZ_TARGETS   the fuzz targets make fuzz runs; empty: every one [$(FUZZ_TARGETS)]
  DESC           the platform description make run shows and make qemu boots [$(DESC)]
  BOOT_ID_BLOCK_BASE  the identity block's base in the boot-test build [$(BOOT_ID_BLOCK_BASE)]
  BOOT_JOBS      boots side by side (boot tests, boot-faults, boot-sweep) [$(BOOT_JOBS)]
  COUNT, SEED    boot-sweep's number of platforms and generator seed [$(COUNT), $(SEED)]
  OVMF_CODE      the OVMF code image every boot runs [$(OVMF_CODE)]
  OVMF_VARS      the OVMF variable store a boot starts from a copy of [$(OVMF_VARS)]
  FLASH_DESC     the platform flash-image puts in the image [$(FLASH_DESC)]
Every setting that changes what a build makes (IMAGE_DEFINES, flags, compilers) rebuilds it.
The fast tests alone: ctest --test-dir $(HOST) -L quick (labels: quick, build, boot, os, aarch64).
endef

help:
	$(info $(HELP_TEXT))
	@:

# ---------------------------------------------------------------------------------------------
# The settings stamps, once every setting is known.

$(call settings-stamp,$(IMAGE_STAMP),IMAGE_SETTINGS)
$(call settings-stamp,$(BOOT_STAMP),BOOT_SETTINGS)
$(foreach build,HOST ASAN FUZZ PROFILE,$(call \
  settings-stamp,$($(build))/settings.stamp,$(build)_CMAKE))
$(call settings-stamp,$(BUILD)/factory-tool/settings.stamp,FACTORY_TOOL_CMAKE)
