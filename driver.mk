# The driver's rooms (the folders whose sources make the driver) and the flags every build of
# them takes: freestanding, no exceptions or RTTI, warnings as errors. The Makefile and
# boot/boot.mk include this file and CMakeLists.txt reads it, so the image, the boot programs
# and the host build compile the same sources the same way. Keep each setting one line of plain
# words (NAME := WORDS, no make functions): CMake reads the lines as they stand.
DRIVER_ROOMS := firmware core sources resources records
DRIVER_CXXFLAGS := -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
DRIVER_WARNINGS := -Wall -Wextra -Werror
