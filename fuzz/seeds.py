#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus, fuzz/corpus/TARGET/, from the tests' data.

  fuzz/seeds.py [--host BIN] [--boot-log SERIAL.log]... [FOLDER]

driver: inputs in the layout DriverFuzzer.cpp reads. With --host (the host build's bin/, for
smbios-sim and boot-check) also, from platforms/*.json, boot/scenarios/*.json (the boot-only
keys taken out) and a few generated platforms (boot-check generate): description, the texts;
conformance and comparison, their tables as smbios-sim --dump writes them, and each as a 2.8
table behind a 32-bit entry point; efivars, the folders smbios-sim --write-efivars writes and
platforms/captured, in the input layout EfivarsFuzzer.cpp reads, with a few slips users make.
boot-log: tests/data/*.log and the serial logs given (boot/run-qemu.sh --log). fvpack: a
driver's FFS file, a DXE volume and a small flash image whose main volume holds it LZMA-compressed;
fvpack-info, fvpack-depex and fvpack-image: images and expressions for info's report and fvpack
image's compaction, written here byte by byte.
factory-value, factory-manifest, factory-store: the factory tool's values, manifests and stores
as its tests use them.
os-files, variant, scenario and id-block: boot-check's readers and fvpack id-block's (see
boot_check_seeds).
"""
import argparse
import glob
import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ALL = 0x07FF  # every protocol and the FillUuid member present, nothing failing


def ucs2(text, width=None):
    data = text.encode("utf-16-le")
    if width is not None:
        data = data.ljust(width * 2, b"\0")
    return data


def mud(uuid=bytes(range(16))):
    return (ucs2("QV7420-2403-000187", 33) + ucs2("QV7420-W-EU-32G", 49) +
            ucs2("QV-7000 Workstations", 49) + ucs2("MB74A2403C0187", 15) +
            ucs2("QV-7420 Workstation", 41) + uuid)


def identity(family=b"QV74", year=2024, month=3, day=15, major=17, minor=2, build=42, lead=1):
    return family.ljust(16, b"\0") + struct.pack("<IHHHHHH", year, month, day, major, minor,
                                                 build, lead)


def seed(present=ALL, index=1, uuid=bytes(16), product=0x8A2F, block=None, variables=None):
    out = struct.pack("<HB", present, index) + uuid + struct.pack("<H", product)
    out += block if block is not None else identity()
    for value in variables if variables is not None else [b""] * 6:
        out += struct.pack("<H", len(value)) + value
    return out


def driver_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    reference = [mud(), ucs2("QV-ASSET-000187", 81) + bytes(162), b"",
                 ucs2("3A3B") + b"\0\0", ucs2("21WW") + b"\0\0", b"de-DE\0"]
    seeds = {
        "reference": seed(variables=reference),
        "blank-uuid": seed(uuid=bytes(range(0x40, 0x50)),
                           variables=[mud(b"\xff" * 16)] + reference[1:]),
        "override": seed(variables=reference[:2] + [bytes(range(0x80, 0x90))] + reference[3:]),
        "nothing": seed(present=0, product=0, block=bytes(32)),
        "ja-jp": seed(index=5, variables=reference[:5] + [b"ja-JP\0"]),
        "family-16": seed(block=identity(family=b"ABCDEFGHIJKLMNOP"), variables=reference),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(data)


ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def write_all(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(data)


def walk(table):
    """The structures' sizes, up to and including the end-of-table structure."""
    sizes, offset = [], 0
    while offset + 4 <= len(table):
        end = table.find(b"\0\0", offset + table[offset + 1])
        if table[offset + 1] < 4 or end < 0:
            break
        sizes.append(end + 2 - offset)
        kind, offset = table[offset], end + 2
        if kind == 127:
            break
    return sizes


def as_32_bit(dump):
    """The dump's table behind a 2.8 entry point (_SM_ and _DMI_, checksums right)."""
    table = dump[0x20:]
    sizes = walk(table)
    length = sum(sizes)
    tail = b"_DMI_" + bytes(1) + struct.pack("<HIHB", length, 0x20, len(sizes), 0x28)
    tail = tail[:5] + bytes([-sum(tail) & 0xFF]) + tail[6:]
    head = b"_SM_" + bytes(1) + bytes([0x1F, 2, 8]) + struct.pack("<H", max(sizes)) + bytes(6)
    point = head + tail
    point = point[:4] + bytes([-sum(point) & 0xFF]) + point[5:]
    return point + bytes(1) + table[:length]


def efivars_input(files):
    """A folder as EfivarsFuzzer.cpp reads it: (kind, name, content or link index) entries."""
    out = b""
    for kind, name, content in files:
        raw = name.encode()
        out += bytes([kind, len(raw)]) + raw
        if kind == 0:
            out += struct.pack("<H", len(content)) + content
        elif kind == 2:
            out += bytes([content])
    return out


def folder_files(folder):
    return [(0, name, open(os.path.join(folder, name), "rb").read())
            for name in sorted(os.listdir(folder))]


def descriptions(host, work):
    """(seed name, description text, path to run it from) for every description of the tests."""
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "platforms", "*.json"))):
        found.append((os.path.basename(path)[:-5], open(path, "rb").read(), path))
    for path in sorted(glob.glob(os.path.join(ROOT, "boot", "scenarios", "*.json"))):
        description = json.load(open(path))
        description.pop("boot", None)
        text = (json.dumps(description, indent=2, ensure_ascii=False) + "\n").encode()
        # Run from platforms/, where a relative efivarfs path of a description finds its files.
        runnable = os.path.join(ROOT, "platforms", ".seed-" + os.path.basename(path))
        found.append(("scenario-" + os.path.basename(path)[:-5], text, runnable))
    generated = os.path.join(work, "generated")
    subprocess.run([os.path.join(host, "boot-check"), "generate", "1", "12", generated],
                   check=True, stdout=subprocess.DEVNULL)
    for path in sorted(glob.glob(os.path.join(generated, "*.json"))):
        found.append(("generated-" + os.path.basename(path)[-9:-5], open(path, "rb").read(),
                      path))
    return found


def host_seeds(corpus, host, work):
    sim = os.path.join(host, "smbios-sim")
    seeds = {target: {} for target in ("description", "conformance", "comparison", "efivars")}
    for name, text, path in descriptions(host, work):
        seeds["description"][name] = text
        made = not os.path.exists(path)
        if made:
            with open(path, "wb") as handle:
                handle.write(text)
        try:
            dump = os.path.join(work, name + ".dump")
            subprocess.run([sim, path, "--dump", dump], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if os.path.exists(dump):
                data = open(dump, "rb").read()
                for target in ("conformance", "comparison"):
                    seeds[target][name] = data
                    seeds[target][name + "-2.8"] = as_32_bit(data)
            efivars = os.path.join(work, name + ".efivars")
            subprocess.run([sim, path, "--write-efivars", efivars], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if os.path.isdir(efivars) and os.listdir(efivars):
                seeds["efivars"][name] = efivars_input(folder_files(efivars))
        finally:
            if made:
                os.remove(path)
    # The slips the efivars reader names: a GUID in upper case, a name in another case, the
    # proper file beside its upper-case twin, a folder and links where files belong.
    reference = folder_files(os.path.join(work, "reference.efivars"))
    upper = [(kind, name[:-36] + name[-36:].upper(), data) for kind, name, data in reference]
    seeds["efivars"]["upper-case-guid"] = efivars_input(upper)
    seeds["efivars"]["both-cases"] = efivars_input(reference + upper[:1])
    seeds["efivars"]["other-case-name"] = efivars_input(
        [(0, reference[0][1].lower(), reference[0][2])] + reference[1:])
    seeds["efivars"]["folder-and-links"] = efivars_input(
        [(1, reference[0][1], b""), (0, "data", reference[1][2]), (2, reference[1][1], 1),
         (3, reference[2][1], b"")])
    seeds["efivars"]["captured"] = efivars_input(
        folder_files(os.path.join(ROOT, "platforms", "captured")))
    seeds["conformance"]["cut-short"] = seeds["conformance"]["reference"][:0x60]
    # The 2.1 entry point of the 2.1 document's length, 0x1E, which Linux shows as 30 bytes.
    point = bytearray(seeds["conformance"]["reference-2.8"])
    point[5:8] = bytes([0x1E, 2, 1])
    point[0x1E] = 0x21
    point[0x15] = 0
    point[0x15] = -sum(point[0x10:0x1F]) & 0xFF
    point[4] = 0
    point[4] = -sum(point[:0x1E]) & 0xFF
    seeds["conformance"]["entry-point-2.1-of-30-bytes"] = bytes(point)
    # An entry point that gives its table no bytes.
    point = bytearray(seeds["conformance"]["reference"])
    point[0x0C:0x10] = bytes(4)
    point[5] = 0
    point[5] = -sum(point[:0x18]) & 0xFF
    seeds["conformance"]["no-table-bytes"] = bytes(point)
    # Nesting to the reader's limit of 32 levels, in an array of variables and in an object, for
    # the fuzzer to take past it.
    seeds["description"]["nested-to-the-limit"] = (
        b'{"variables": ' + b"[" * 31 + b"]" * 31 + b', "boot": ' + b'{"a": ' * 30 + b"1" +
        b"}" * 31 + b"\n")
    for target, found in seeds.items():
        write_all(os.path.join(corpus, target), found)


# boot-check's readers. os-files: the OS boot's logs, and init's lines of each kind in one short
# log. variant: two small PE images the way VariantFuzzer.cpp reads them (the bases, how the
# boot image is made, the platform image), one of each way and one whose PE header offset is
# near 4 GiB. scenario: the boot scenarios, boot keys and all, and the platforms. id-block:
# the platforms and scenarios as descriptions, and a block given as hex.
def variant_image(stamp, base, pe_offset=0x40, size=0x80):
    image = bytearray(size)
    image[0:2] = b"MZ"
    image[0x3C:0x40] = struct.pack("<I", pe_offset)
    if pe_offset + 12 <= size:
        image[pe_offset:pe_offset + 4] = b"PE\0\0"
        image[pe_offset + 8:pe_offset + 12] = struct.pack("<I", stamp)
    image[0x70:0x74] = struct.pack("<I", base)
    return bytes(image)


def boot_check_seeds(folder):
    logs = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "os-*.log")))
    os_files = {os.path.basename(path)[:-4]: open(path, "rb").read() for path in logs}
    os_files["every-kind"] = (
        b"@@ os-begin 6.1.0-59-amd64\r\n"
        b"@@ os-file dmi-tables smbios_entry_point 3\r\n@@= QUJD\r\n"
        b"@@ os-file dmi-id bios_vendor 3\r\n@@= UVYK\r\n"
        b"@@ os-file dmi-id product_uuid absent\r\n"
        b"@@ os-file efivars BuildId-20ab3eb1-3c8f-4a4c-b87e-372426066d97 5\r\n@@= BwAA\r\n"
        b"@@= AEE=\r\n"
        b"@@ os-file staged QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351 1\r\n@@= QQ==\r\n"
        b"@@ os-write QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351 ok\r\n"
        b"@@ os-file efivars-written QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351 1\r\n"
        b"@@= QQ==\r\n"
        b"@@ os-file factory status unreadable\r\n@@ os-end\r\n")
    write_all(os.path.join(folder, "os-files"), os_files)
    bases = struct.pack("<II", 0xFFCD8000, 0x00800000)
    write_all(os.path.join(folder, "variant"), {
        "one-base": bases + b"\0" + variant_image(1, 0xFFCD8000),
        "two-images": bases + b"\1" + variant_image(1, 0xFFCD8000) + variant_image(2, 0x00800000),
        "header-at-the-end": bases + b"\0" + variant_image(1, 0xFFCD8000, pe_offset=0x74),
        "header-near-4-gib": bases + b"\0" + variant_image(1, 0xFFCD8000, pe_offset=0xFFFFFFF8),
    })
    descriptions = {}
    for pattern in ("platforms/*.json", "boot/scenarios/*.json"):
        for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
            prefix = "scenario-" if "scenarios" in pattern else ""
            descriptions[prefix + os.path.basename(path)[:-5]] = open(path, "rb").read()
    write_all(os.path.join(folder, "scenario"), descriptions)
    descriptions["hex-block"] = b'{"identityBlock": {"hex": "51 56 37 34 00"}}\n'
    write_all(os.path.join(folder, "id-block"), descriptions)


# fvpack: small firmware images written here byte by byte (not by fvpack, whose reading they
# feed): a driver's FFS file, a volume holding a DXE core and a driver, and a flash image whose
# main volume holds that volume in an LZMA section, then free space, then a second volume.
FFS2 = bytes.fromhex("78e58c8c3d8a1c4f9935896185c32dd3")
LZMA_SECTION = bytes.fromhex("98584eee14395942" "9d6edc7bd79403cf")


def guid(text):
    a, b, c, d, e = text.split("-")
    return (struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d) +
            bytes.fromhex(e))


def section(kind, payload):
    return struct.pack("<I", (len(payload) + 4) | kind << 24) + payload


def sections(*parts):
    out = b""
    for part in parts:
        out += part + b"\0" * (-len(part) % 4)
    return out


def ffs_file(name, kind, data):
    size = 24 + len(data)
    header = bytearray(name + bytes([0, 0, kind, 0]) + struct.pack("<I", size)[:3] + b"\0")
    header[16] = -sum(header) & 0xFF  # the data checksum and the state count as 0
    header[17] = 0xAA
    header[23] = 0xF8
    return bytes(header) + data


def volume(name, files, length, tail=b""):
    ext = name + struct.pack("<I", 20)
    pad = ffs_file(b"\xff" * 16, 0xF0, ext)
    body = b""
    for item in [pad] + files:
        body += item + b"\xff" * (-len(item) % 8)
    header = bytearray(b"\0" * 16 + FFS2 + struct.pack("<Q", length) + b"_FVH" +
                       struct.pack("<IHHHBB", 0x0004FEFF, 0x48, 0, 0x48 + 24, 0, 2) +
                       struct.pack("<IIII", length // 0x1000 if length % 0x1000 == 0 else 1,
                                   0x1000 if length % 0x1000 == 0 else length, 0, 0))
    checksum = -sum(struct.unpack("<36H", header)) & 0xFFFF
    header[0x32:0x34] = struct.pack("<H", checksum)
    image = bytes(header) + body
    assert len(image) <= length, (len(image), length)
    return image + b"\xff" * (length - len(image))


def lzma_alone(data):
    stream = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE))
    stream[5:13] = struct.pack("<Q", len(data))
    return bytes(stream)


def fvpack_seeds(folder):
    pe = b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x40) + b"PE\0\0" + b"\0" * 0x1B8
    depex = b"\x02" + guid("03583FF6-CB36-4940-947E-B9B39F4AFAF7") + b"\x08"
    driver = ffs_file(guid("9CE93013-35AC-43FA-A517-A9D280164178"), 0x07, sections(
        section(0x13, depex), section(0x10, pe),
        section(0x15, "SmbiosIdentityDxe".encode("utf-16-le") + b"\0\0")))
    core = ffs_file(guid("D6A2CB7F-6A18-4E2F-B43B-9920A733700A"), 0x05,
                    sections(section(0x10, pe)))
    dxe = volume(guid("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"), [core, driver], 0x2000)
    packed = lzma_alone(section(0x17, dxe))
    guided = section(0x02, LZMA_SECTION + struct.pack("<HH", 24, 1) + packed)
    holder = ffs_file(guid("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"), 0x0B, sections(guided))
    main = volume(guid("48DB5E17-707C-472D-91CD-1613E7EF51B0"), [holder], 0x2000)
    sec = volume(guid("763BED0D-DE9F-48F5-81F1-3E90E1B1A015"),
                 [ffs_file(guid("1BA0062E-C779-4582-8566-336AE8F78F09"), 0x03,
                           sections(section(0x19, b"\x90" * 64)))], 0x1000)
    # As Arm's virtual machine firmware lays it out: the PEI core beside the compressed file in
    # the boot volume, the DXE volume inside built just as big as its files (one block), so an
    # insert grows it.
    full = volume(guid("64074AFE-340A-4BE6-94BA-91B5B4D0F71E"), [core, driver], 0x2000)
    tight = volume(guid("64074AFE-340A-4BE6-94BA-91B5B4D0F71E"), [core, driver],
                   -(-len(full.rstrip(b"\xff")) // 0x40) * 0x40)
    arm_holder = ffs_file(guid("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"), 0x0B, sections(
        section(0x02, LZMA_SECTION + struct.pack("<HH", 24, 1) +
                lzma_alone(section(0x17, tight)))))
    pei = ffs_file(guid("52C05B14-0B98-496C-BC3B-04B50211D680"), 0x04, sections(section(0x10, pe)))
    boot = volume(guid("48DB5E17-707C-472D-91CD-1613E7EF51B0"), [pei, arm_holder], 0x2000)
    arm = b"\0" * 0x1000 + boot
    write_all(folder, {"driver-ffs": driver, "dxe-volume": dxe, "flash-image": main + sec,
                       "arm-flash-image": arm})
    return driver, dxe, main, sec, arm


# fvpack-info: the images above, and the unusual ones info checks: LZMA streams that state far
# more than they hold, a volume in a CRC32 section, an uncompressed compression section, a file
# in a volume's free space after erased bytes.
CRC32_SECTION = guid("FC1BCDB0-7D31-49AA-936A-A4600D9DD083")


def fvpack_info_seeds(folder, driver, dxe, main, sec, arm):
    claim = bytearray(lzma.compress(b"\0" * 8, format=lzma.FORMAT_ALONE))
    claim[5:13] = struct.pack("<Q", 255 << 20)
    claims = sections(*[section(0x02, LZMA_SECTION + struct.pack("<HH", 24, 1) + bytes(claim))
                        for _ in range(16)])
    inner = section(0x17, dxe)
    crc = section(0x02, CRC32_SECTION + struct.pack("<HHI", 0x1C, 2, zlib.crc32(inner)) + inner)
    raw = section(0x19, b"\x42" * 48)
    plain = section(0x01, struct.pack("<IB", len(raw), 0) + raw)
    stray = bytearray(dxe)
    stray[0x1800:0x1800 + len(driver)] = driver
    write_all(folder, {
        "flash-image": main + sec,
        "lzma-claims": volume(guid("48DB5E17-707C-472D-91CD-1613E7EF51B0"),
                              [ffs_file(guid("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"), 0x0B, claims)],
                              0x1000),
        "crc32-volume": volume(guid("48DB5E17-707C-472D-91CD-1613E7EF51B0"),
                               [ffs_file(guid("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"), 0x0B,
                                         sections(crc))], 0x3000),
        "uncompressed-compression": ffs_file(guid("6352FF2B-0235-4AD2-8B6E-03DBBE3BE057"), 0x02,
                                             sections(plain)),
        "stray-file": bytes(stray),
        "arm-flash-image": arm,
    })


# fvpack-depex: the driver's own expression (the Makefile's FFS_DEPEX, PUSH each, AND after the
# second on), one with every other opcode, and one cut short inside a GUID.
def fvpack_depex_seeds(folder):
    makefile = open(os.path.join(ROOT, "Makefile")).read()
    listed = makefile.split("FFS_DEPEX := ", 1)[1].split("\n\n", 1)[0]
    protocols = [guid(text) for text in listed.replace("\\", " ").split()]
    ours = b""
    for index, protocol in enumerate(protocols):
        ours += b"\x02" + protocol + (b"\x03" if index else b"")
    ours += b"\x08"
    other = (b"\x09" + b"\x00" + protocols[0] + b"\x01" + protocols[1] + b"\x06\x07\x04\x05" +
             b"\x02" + protocols[2] + b"\x03\x08")
    write_all(folder, {"driver": ours, "every-opcode": other, "cut-short": ours[:30]})


# fvpack-image: x64 PE32+ images as a linker writes them: a DOS stub program, 16 data directories
# of which only the base relocations are used, headers of 0x400 bytes, three sections.
def pe_image(directories=16, stub=b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21" * 8):
    sections_table = [(b".text", 0x1000, 0x400, 0x60000020), (b".data", 0x2000, 0x200, 0xC0000040),
                      (b".reloc", 0x3000, 0x200, 0x42000040)]
    pe = 0x40 + len(stub)
    pe += -pe % 8
    optional = bytearray(112 + directories * 8)
    struct.pack_into("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", optional, 0, 0x20B, 14, 0, 0x400, 0x400, 0,
                     0x1000, 0x1000, 0x10000000, 0x1000, 0x200, 0, 0, 0, 0, 0, 0, 0, 0x4000, 0x400,
                     0, 10, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, directories)
    if directories > 5:
        struct.pack_into("<II", optional, 112 + 5 * 8, 0x3000, 0x0C)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x8664, len(sections_table), 0x65F0A1B2, 0, 0,
                       len(optional), 0x2022)
    table = b""
    offset = 0x400
    for name, address, size, flags in sections_table:
        table += struct.pack("<8sIIIIIIHHI", name, size, address, size, offset, 0, 0, 0, 0, flags)
        offset += size
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, pe)
    headers = (bytes(dos) + stub).ljust(pe, b"\0") + coff + bytes(optional) + table
    assert len(headers) <= 0x400
    body = b""
    for index, (_, _, size, _) in enumerate(sections_table):
        body += bytes((index * 37 + byte * 11) & 0xFF for byte in range(size))
    return headers.ljust(0x400, b"\0") + body


def fvpack_image_seeds(folder):
    write_all(folder, {"linked": pe_image(), "few-directories": pe_image(directories=6, stub=b"")})


# The factory tool's fields in the order of FACTORY_FIELDS (factory/FactoryIdentity.h).
FACTORY_FIELDS = ["serial", "product", "sku", "family", "board-serial", "uuid", "asset-tag",
                  "factory-config", "build-id", "uuid-override"]
FACTORY_MANIFEST = (b"unit,serial,asset-tag,uuid\n"
                    b"U1,SN-1,TAG-1,8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\n"
                    b"U2,\"SN, \"\"two\"\"\",,blank\n")


def factory_value(field, text):
    return bytes([FACTORY_FIELDS.index(field)]) + text


def factory_seeds(corpus):
    """factory-value: a field's index and a value's text; factory-manifest: the key's length,
    the key and a manifest; factory-store: each variable's flags, attributes, size and bytes,
    then values as factory-value's, each behind its text's length."""
    values = {
        "serial": factory_value("serial", b"QV7420-2512-000999"),
        "product-latin-1": factory_value("product", "M\u00fcller Werkstation".encode()),
        "sku-u013f": factory_value("sku", "QV\u013f".encode()),
        "uuid": factory_value("uuid", b"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"),
        "uuid-random": factory_value("uuid", b"random"),
        "override-none": factory_value("uuid-override", b"none"),
        "build-id": factory_value("build-id", b"26WW"),
    }
    write_all(os.path.join(corpus, "factory-value"), values)
    spreadsheet = (b"\xef\xbb\xbfserial,asset,system-uuid\r\nSN-1,\"TAG\r\n1\",random\r\n\r\n"
                   b"SN-9,TAG-9,blank")
    write_all(os.path.join(corpus, "factory-manifest"), {
        "unit-row": b"\x02U2" + FACTORY_MANIFEST,
        "spreadsheet": b"\x04SN-9" + spreadsheet,
    })

    def variable(data, attributes=None):
        flags = 1 | (2 if attributes is None else 0)
        out = bytes([flags]) + (bytes([attributes]) if attributes is not None else b"")
        return out + struct.pack("<H", len(data)) + data

    def values_of(*pairs):
        out = bytes([len(pairs)])
        for field, text in pairs:
            out += bytes([FACTORY_FIELDS.index(field), len(text)]) + text
        return out

    tags = ucs2("IT-ASSET-004711", 81)
    override = bytes(range(16))
    write_all(os.path.join(corpus, "factory-store"), {
        "reference": variable(mud()) + variable(tags) + variable(ucs2("9Z9Z") + b"\0\0") +
        variable(ucs2("26WW") + b"\0\0") + variable(override) +
        values_of(("serial", b"SN-1"), ("uuid", b"random"), ("asset-tag", b"T-1")),
        "other-attributes": variable(mud(), 0x03) + b"\0\0\0\0" +
        values_of(("serial", b"QV7420-2403-000187")),
        "empty": b"\0" * 5 + values_of(("uuid-override", b"none"), ("uuid", b"blank")),
    })


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="the host build's bin/ (smbios-sim, boot-check)")
    parser.add_argument("--boot-log", action="append", default=[],
                        help="a boot's serial log (boot/run-qemu.sh --log) for boot-log")
    parser.add_argument("folder", nargs="?", default=os.path.join(ROOT, "fuzz", "corpus"))
    args = parser.parse_args()
    driver_seeds(os.path.join(args.folder, "driver"))
    images = fvpack_seeds(os.path.join(args.folder, "fvpack"))
    fvpack_info_seeds(os.path.join(args.folder, "fvpack-info"), *images)
    fvpack_depex_seeds(os.path.join(args.folder, "fvpack-depex"))
    fvpack_image_seeds(os.path.join(args.folder, "fvpack-image"))
    factory_seeds(args.folder)
    boot_check_seeds(args.folder)
    logs = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "*.log"))) + args.boot_log
    write_all(os.path.join(args.folder, "boot-log"),
              {os.path.basename(path)[:-4]: open(path, "rb").read() for path in logs})
    if args.host:
        work = tempfile.mkdtemp()
        try:
            host_seeds(args.folder, os.path.abspath(args.host), work)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
