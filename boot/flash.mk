# The driver shipped in flash: Debian's OVMF image with the driver inside it, as an integrator
# adds it to a built image with fvpack insert (docs/integration.md).
#
#   make flash-image  from OVMF_CODE, $(FLASH)/OVMF_CODE.fd: the driver built for an identity-block
#                     base in the main volume's uncompressed free space, the identity block there,
#                     the driver, the platform driver for flash and its data file in the DXE
#                     volume, OVMF's SMBIOS platform driver removed; and OVMF_CODE-other-block.fd,
#                     the same with another identity block (scripts/flash-image.sh)
#   make flash-test   boots it with Linux and checks what Linux shows (tests/flash-boot.sh)

FLASH ?= $(BUILD)/flash
# The platform the image carries: its identity block, and its data file's PCD values and
# protocol answers. The second image differs in the identity block alone, taken from
# FLASH_OTHER_DESC.
FLASH_DESC ?= boot/scenarios/flash.json
FLASH_OTHER_DESC ?= boot/scenarios/flash-other-block.json

# The platform driver's file, and its data file (the name boot/FlashPlatform.cpp reads); the
# platform driver waits for the PCD protocol, which it wraps.
FLASH_PLATFORM_NAME := 1388EB03-DD5F-4417-A650-D7D2098BE145
FLASH_DATA_NAME := 6352FF2B-0235-4AD2-8B6E-03DBBE3BE057
FLASH_PLATFORM_DEPEX := 11B34006-D85B-4D0A-A290-D5A571310EF7
# OVMF's SMBIOS platform driver, which publishes QEMU's identity: removed from the image.
OVMF_SMBIOS_PLATFORM := 4110465D-5FF3-4F4B-B580-24ED0D06747A

.PHONY: flash-image flash-files flash-test

flash-image: deps
	@$(MAKE) --no-print-directory image host
	@$(MAKE) --no-print-directory flash-files

# The images alone, with the host build's tools as they are: tests/flash-boot.sh makes them so
# under CTest, which runs the tests from that build.
flash-files: $(BOOT)/bin/FlashPlatform.efi
	@MAKE="$(MAKE)" FVPACK=$(HOST)/bin/fvpack BOOT_CHECK=$(BOOT_CHECK) \
	  FLASH_PLATFORM=$(BOOT)/bin/FlashPlatform.efi FLASH_PLATFORM_NAME=$(FLASH_PLATFORM_NAME) \
	  FLASH_DATA_NAME=$(FLASH_DATA_NAME) FLASH_PLATFORM_DEPEX=$(FLASH_PLATFORM_DEPEX) \
	  OVMF_SMBIOS_PLATFORM=$(OVMF_SMBIOS_PLATFORM) \
	  scripts/flash-image.sh $(OVMF_CODE) $(FLASH_DESC) $(FLASH_OTHER_DESC) $(FLASH)

# Boots $(FLASH)'s images, checked against the descriptions they were made from; under CTest,
# tests/flash-boot.sh makes its own in its own folder.
flash-test: deps
	@$(MAKE) --no-print-directory flash-image os-images
	@echo "flash-test: the image with the driver in flash, Linux booted seven times ($(call about,60))"
	OS_IMAGES=$(abspath $(BOOT)/os) bash tests/flash-boot.sh $(CURDIR) $(HOST) \
	  $(abspath $(FLASH))/OVMF_CODE.fd $(abspath $(FLASH_DESC)) \
	  $(abspath $(FLASH))/OVMF_CODE-other-block.fd $(abspath $(FLASH_OTHER_DESC))
