# The driver built in by EDK II: OVMF from Debian's edk2 source with the driver, the reference
# platform driver, its data file and the identity block placed by the platform's DSC and FDF, as
# an integrator adds them (docs/integration.md, "Built in by EDK II").
#
#   make edk2-package  $(EDK2_PACKAGE): integration/edk2/SmbiosIdentityPkg with the binaries
#                      where its INFs expect them: the driver built for EDK2_ID_BLOCK_BASE, the
#                      platform driver, its data file and the identity block from FLASH_DESC
#   make edk2-image    OVMF_CODE_4M.fd (RELEASE, Debian's flags) and OVMF_CODE_4M-DEBUG.fd in
#                      $(EDK2), built by scripts/edk2-build.sh (EDK2_VARIANTS for others)
#   make edk2-test     the images boot-tested, and EDK II's tools as judges (tests/edk2-boot.sh)
# With ARCH=aarch64 the same targets build Arm's virtual machine firmware, ArmVirtQemu (Debian's
# AAVMF), with the AArch64 binaries: AAVMF_CODE.fd and AAVMF_CODE-DEBUG.fd in $(EDK2)
# (build/aarch64/edk2), by scripts/edk2-build-aarch64.sh, tested by tests/edk2-boot-aarch64.sh.

EDK2 ?= $(BUILD)/edk2
EDK2_PACKAGE = $(EDK2)/package/SmbiosIdentityPkg
# The identity block is the first file of OVMF's main volume (Fdf/FvMainCompact.fdf.inc): the
# volume starts at 0xFFC84000 in OVMF_CODE_4M.fd, its header and the 4 KiB alignment put the
# block's data at 0xFFC85000 whatever else the build holds. scripts/edk2-build.sh checks it.
EDK2_VARIANTS ?= release debug
ifeq ($(ARCH),aarch64)
# ArmVirtQemu's flash is mapped from address 0: its first 4 KiB branch to the main volume at
# 0x1000, whose header and the 4 KiB alignment put the block's data at 0x2000, the block being
# the volume's first file. scripts/edk2-build-aarch64.sh checks it.
EDK2_ID_BLOCK_BASE := 0x2000
# The AArch64 binaries' folder in the package, beside the x86-64 ones (the INFs' [Binaries.AARCH64]).
EDK2_BINARIES := AARCH64/
EDK2_BUILD_SCRIPT := scripts/edk2-build-aarch64.sh
EDK2_TEST_SCRIPT := tests/edk2-boot-aarch64.sh
EDK2_TEST_VARIANTS := release release-other-block debug
else
EDK2_ID_BLOCK_BASE := 0xFFC85000
EDK2_BINARIES :=
EDK2_BUILD_SCRIPT := scripts/edk2-build.sh
EDK2_TEST_SCRIPT := tests/edk2-boot.sh
# Every image the test boots.
EDK2_TEST_VARIANTS := release release-other-block debug debug-guards debug-guards-planted
endif

.PHONY: edk2-package edk2-files edk2-image edk2-test

edk2-package: deps
	@$(MAKE) --no-print-directory image host
	@$(MAKE) --no-print-directory edk2-files-package

# The package with the host build's tools as they are (tests/edk2-boot.sh under CTest).
.PHONY: edk2-files-package
edk2-files-package: $(BOOT)/bin/FlashPlatform.efi
	@$(MAKE) -s --no-print-directory image BUILD=$(EDK2)/driver \
	  IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=$(EDK2_ID_BLOCK_BASE)
	@$(MAKE) -s --no-print-directory image BUILD=$(EDK2)/driver-planted \
	  IMAGE_DEFINES="-DFIRMWARE_ID_BLOCK_BASE=$(EDK2_ID_BLOCK_BASE) -DPLANTED_POOL_OVERRUN"
	@rm -rf $(EDK2_PACKAGE).new
	@mkdir -p $(dir $(EDK2_PACKAGE))
	@cp -R integration/edk2/SmbiosIdentityPkg $(EDK2_PACKAGE).new
	@mkdir -p $(EDK2_PACKAGE).new/SmbiosIdentityDxe/$(EDK2_BINARIES) \
	  $(EDK2_PACKAGE).new/OvmfPlatform/$(EDK2_BINARIES)
	@cp $(EDK2)/driver/SmbiosIdentityDxe.efi $(EDK2)/driver/SmbiosIdentityDxe.depex \
	  $(EDK2_PACKAGE).new/SmbiosIdentityDxe/$(EDK2_BINARIES)
	@cp $(BOOT)/bin/FlashPlatform.efi $(EDK2_PACKAGE).new/OvmfPlatform/$(EDK2_BINARIES)
	@$(HOST)/bin/fvpack depex $(EDK2_PACKAGE).new/OvmfPlatform/FlashPlatform.depex \
	  --requires $(FLASH_PLATFORM_DEPEX)
	@$(BOOT_CHECK) scenario $(FLASH_DESC) $(EDK2_PACKAGE).new/OvmfPlatform/FlashPlatformData.bin \
	  --platform-data
	@mkdir -p $(EDK2_PACKAGE).new/IdentityBlock
	@$(HOST)/bin/fvpack id-block $(FLASH_DESC) --out $(EDK2_PACKAGE).new/IdentityBlock/IdentityBlock.bin
	@$(HOST)/bin/fvpack id-block $(FLASH_OTHER_DESC) --out $(EDK2)/id-block-other.bin
	@rm -rf $(EDK2_PACKAGE) && mv $(EDK2_PACKAGE).new $(EDK2_PACKAGE)
	@echo $(EDK2_ID_BLOCK_BASE) >$(EDK2)/id-block-base
	@echo "edk2-package: $(EDK2_PACKAGE) (the driver for an identity block at $(EDK2_ID_BLOCK_BASE))"

# The images from the package as it is.
edk2-files: edk2-files-package
	@JOBS=$(JOBS) FVPACK=$(HOST)/bin/fvpack OTHER_BLOCK=$(EDK2)/id-block-other.bin \
	  PLANTED_DRIVER=$(EDK2)/driver-planted/SmbiosIdentityDxe.efi \
	  $(EDK2_BUILD_SCRIPT) $(EDK2_PACKAGE) $(EDK2) $(EDK2_ID_BLOCK_BASE) $(EDK2_VARIANTS)

edk2-image: deps
	@$(MAKE) --no-print-directory image host
	@$(MAKE) --no-print-directory edk2-files

# Boots $(EDK2)'s images; under CTest, tests/edk2-boot.sh makes its own in its own folder.
edk2-test: deps
	@$(MAKE) --no-print-directory image host os-images
	@$(MAKE) --no-print-directory edk2-files EDK2_VARIANTS="$(EDK2_TEST_VARIANTS)"
	EDK2_IMAGES=$(abspath $(EDK2)) OS_IMAGES=$(abspath $(BOOT)/os) \
	  bash $(EDK2_TEST_SCRIPT) $(CURDIR) $(HOST)
