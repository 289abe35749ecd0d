#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus, fuzz/corpus/TARGET/, from the tests' data.

  fuzz/seeds.py [--host BIN] [--boot-log SERIAL.log]... [FOLDER]

driver: inputs in the layout DriverFuzzer.cpp reads. With --host (the host build's bin/, for
smbios-sim and boot-check) also, from platforms/*.json, boot/scenarios/*.json (the boot-only
keys taken out) and a few generated platforms (boot-check generate): description, the texts;
conformance and comparison, their tables as smbios-sim --dump writes them, and each as a 2.8
table behind a 32-bit entry point; efivars, the folders smbios-sim --write-efivars writes and
platforms/captured, in the input layout EfivarsFuzzer.cpp reads, with a few slips users make.
boot-log: tests/data/*.log and the serial logs given (boot/run-qemu.sh --log).
"""
import argparse
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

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
    for target, found in seeds.items():
        write_all(os.path.join(corpus, target), found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", help="the host build's bin/ (smbios-sim, boot-check)")
    parser.add_argument("--boot-log", action="append", default=[],
                        help="a boot's serial log (boot/run-qemu.sh --log) for boot-log")
    parser.add_argument("folder", nargs="?", default=os.path.join(ROOT, "fuzz", "corpus"))
    args = parser.parse_args()
    driver_seeds(os.path.join(args.folder, "driver"))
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
