#!/usr/bin/env python3
"""Builds the eFuse field tables of romwick from the chips' register files.

For each chip, the positions of the eFuse read registers and of the fields in
them come from the chip's SVD register file (the EFUSE peripheral); what a
register file does not say (the field's type, its write- and read-protect
bits and whether a document states them or they are guessed, its category, the
unit it is shown in, and a description where the file has none) comes from the
chip's `<chip>.fields` file beside this script. The output is one C++ include
file per chip, `<chip>_table.inc`, checked in beside the sources.

    generate_tables.py SVD_DIR OUT_DIR        write the tables
    generate_tables.py --check SVD_DIR        compare with the checked-in tables

Only the Python standard library is used. The script refuses (exit status 1)
a fields file that names a register or field the SVD lacks, a multi-part
field whose parts are not adjacent, and a block-0 field of the SVD that the
fields file neither uses nor marks as ignored, so block 0 stays complete.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
CHIPS = ["esp32", "esp32s2", "esp32s3", "esp32c3"]
TYPES = {"flag": "Flag", "number": "Number", "mac": "Mac", "key": "Key", "bytes": "Bytes"}
# Units a field is shown in ("number/adc_vref_mv", "number/mv:1760:80"): the
# unit's name in FieldUnit, the type it suits and how many parameters it takes
# (a base and a step, for mv).
UNITS = {"adc_vref_mv": ("AdcVrefMillivolts", "number", 0), "sdio_voltage": ("SdioVoltage", "flag", 0),
         "coding_scheme": ("CodingScheme", "number", 0), "mv": ("LinearMillivolts", "number", 2),
         "slow_clock_cycles": ("SlowClockCycles", "number", 0), "half_ms": ("HalfMilliseconds", "number", 0),
         "flash_wait_ms": ("FlashWaitMilliseconds", "number", 0), "vdd_spi_source": ("VddSpiSource", "flag", 0)}


class TableError(Exception):
    pass


def parse_int(text):
    return int(text.strip(), 0)


def read_svd(path, peripheral):
    """The registers of one peripheral: name -> (offset, {field: (bit, width, description)})."""
    root = ET.parse(path).getroot()
    for p in root.iter("peripheral"):
        if p.findtext("name") != peripheral:
            continue
        base = parse_int(p.findtext("baseAddress"))
        registers = {}
        for r in p.find("registers").iter("register"):
            name = r.findtext("name").strip()
            offset = parse_int(r.findtext("addressOffset"))
            fields = {}
            for f in r.iter("field"):
                desc = " ".join((f.findtext("description") or "").split())
                fields[f.findtext("name").strip()] = (parse_int(f.findtext("bitOffset")),
                                                      parse_int(f.findtext("bitWidth")), desc)
            dim = r.findtext("dim")
            if dim is None:
                registers[name] = (offset, fields)
                continue
            step = parse_int(r.findtext("dimIncrement"))
            for i in range(parse_int(dim)):
                expanded = {k.replace("%s", str(i)): (b, w, d.replace("%s", str(i)))
                            for k, (b, w, d) in fields.items()}
                registers[name.replace("%s", str(i))] = (offset + i * step, expanded)
        return base, registers
    raise TableError(f"{path}: no peripheral {peripheral}")


def register_range(spec, registers):
    """'A..B' -> the registers from A to B by address; 'A' -> [A]."""
    if ".." not in spec:
        if spec not in registers:
            raise TableError(f"no register {spec}")
        return [spec]
    first, last = spec.split("..")
    for n in (first, last):
        if n not in registers:
            raise TableError(f"no register {n}")
    lo, hi = registers[first][0], registers[last][0]
    names = sorted((registers[n][0], n) for n in registers if lo <= registers[n][0] <= hi)
    offsets = [o for o, _ in names]
    if offsets != list(range(lo, hi + 4, 4)):
        raise TableError(f"registers {spec} are not one run of adjacent words")
    return [n for _, n in names]


def parse_fields_file(path):
    spec = {"blocks": [], "fields": [], "ignore": set(), "program": {}, "strip": "", "aliases": []}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{os.path.basename(path)}:{number}"
            key, _, rest = line.partition(" ")
            rest = rest.strip()
            if key == "strip":
                spec["strip"] = rest
            elif key == "ignore":
                spec["ignore"].update(rest.split())
            elif key == "alias":
                names = rest.split()
                if len(names) != 2:
                    raise TableError(f"{where}: an alias line names the alias and the field")
                spec["aliases"].append((where, names[0], names[1]))
            elif key == "program":
                for item in rest.split():
                    k, _, v = item.partition("=")
                    spec["program"][k] = v
            elif key == "block":
                cols = [c.strip() for c in rest.split("|")]
                if len(cols) != 7:
                    raise TableError(f"{where}: a block line has 7 columns")
                spec["blocks"].append((where, cols))
            elif key == "field":
                cols = [c.strip() for c in rest.split("|")]
                if len(cols) != 7:
                    raise TableError(f"{where}: a field line has 7 columns")
                spec["fields"].append((where, cols))
            else:
                raise TableError(f"{where}: unknown line '{key}'")
    return spec


def protect_bit(text, where):
    """'4' -> (4, False); '4?' -> (4, True): a guess; '-' and '-?': no bit."""
    guessed = text.endswith("?")
    bit = text[:-1] if guessed else text
    if bit != "-" and not bit.isdigit():
        raise TableError(f"{where}: a protect bit is a number or '-', with '?' after a guess, not '{text}'")
    return (-1 if bit == "-" else int(bit)), guessed


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def build(chip, svd_dir):
    spec = parse_fields_file(os.path.join(HERE, f"{chip}.fields"))
    svd_path = os.path.join(svd_dir, f"{chip}.svd")
    base, registers = read_svd(svd_path, "EFUSE")

    # Blocks: index | name | alias | read registers | write registers | wr_dis | rd_dis
    blocks = []
    word_of = {}  # register name -> (block index, word in block)
    for where, (index, name, alias, read, write, wr_text, rd_text) in spec["blocks"]:
        wr, wr_guess = protect_bit(wr_text, where)
        rd, rd_guess = protect_bit(rd_text, where)
        try:
            read_regs = register_range(read, registers)
            write_regs = register_range(write, registers) if write != "-" else []
        except TableError as e:
            raise TableError(f"{where}: {e}")
        if write_regs and len(write_regs) != len(read_regs):
            raise TableError(f"{where}: {len(read_regs)} read but {len(write_regs)} write registers")
        for w, reg in enumerate(read_regs):
            word_of[reg] = (int(index), w)
        blocks.append({"index": int(index), "name": name, "alias": "" if alias == "-" else alias,
                       "read": registers[read_regs[0]][0], "words": len(read_regs),
                       "write": registers[write_regs[0]][0] if write_regs else -1,
                       "wr": wr, "rd": rd, "wr_guess": wr_guess, "rd_guess": rd_guess})

    used = set()
    fields = []
    for where, (name, sources, kind, wr_text, rd_text, category, description) in spec["fields"]:
        kind, _, unit = kind.partition("/")
        unit, *unit_params = unit.split(":") if unit else ("",)
        if kind not in TYPES:
            raise TableError(f"{where}: unknown type {kind}")
        if unit and (unit not in UNITS or UNITS[unit][1] != kind):
            raise TableError(f"{where}: {kind} {name} cannot be shown in the unit '{unit}'")
        if unit and len(unit_params) != UNITS[unit][2]:
            raise TableError(f"{where}: the unit {unit} takes {UNITS[unit][2]} parameters")
        try:
            unit_params = [int(v) for v in unit_params] + [0] * (2 - len(unit_params))
        except ValueError:
            raise TableError(f"{where}: the unit's parameters are whole numbers")
        wr, wr_guess = protect_bit(wr_text, where)
        rd, rd_guess = protect_bit(rd_text, where)
        parts = []  # (block, first bit in block, width, svd description)
        for source in sources.split("+"):
            source = source.strip()
            slice_match = re.fullmatch(r"([A-Z0-9_]+)\[(\d+):(\d+)\]", source)
            if slice_match:
                reg, bit, width = slice_match.group(1), int(slice_match.group(2)), int(slice_match.group(3))
                if reg not in word_of:
                    raise TableError(f"{where}: {reg} is not a read register of any block")
                block, word = word_of[reg]
                parts.append((block, word * 32 + bit, width, ""))
                continue
            if "." in source and ".." not in source:
                reg, _, fname = source.partition(".")
                if reg not in registers or fname not in registers[reg][1]:
                    raise TableError(f"{where}: the register file has no field {source}")
                if reg not in word_of:
                    raise TableError(f"{where}: {reg} is not a read register of any block")
                bit, width, desc = registers[reg][1][fname]
                block, word = word_of[reg]
                parts.append((block, word * 32 + bit, width, desc))
                used.add((reg, fname))
                continue
            try:
                regs = register_range(source, registers)
            except TableError as e:
                raise TableError(f"{where}: {e}")
            for reg in regs:
                if reg not in word_of:
                    raise TableError(f"{where}: {reg} is not a read register of any block")
                block, word = word_of[reg]
                parts.append((block, word * 32, 32, ""))
                for fname in registers[reg][1]:
                    used.add((reg, fname))
        block = parts[0][0]
        position = parts[0][1]
        width = 0
        for p_block, p_bit, p_width, _ in parts:
            if p_block != block or p_bit != position + width:
                raise TableError(f"{where}: the parts of {name} are not adjacent bits of one block")
            width += p_width
        if kind == "flag" and width != 1:
            raise TableError(f"{where}: flag {name} has {width} bits")
        if kind == "number" and width > 64:
            raise TableError(f"{where}: number {name} has {width} bits")
        if kind == "mac" and width != 48:
            raise TableError(f"{where}: MAC {name} has {width} bits")
        if not description:
            description = parts[0][3]
        if not description:
            raise TableError(f"{where}: {name} needs a description (the register file has none)")
        fields.append({"name": name, "block": block, "word": position // 32, "bit": position % 32,
                       "width": width, "type": TYPES[kind], "unit": UNITS[unit][0] if unit else "None",
                       "unit_base": unit_params[0], "unit_step": unit_params[1],
                       "wr": wr, "rd": rd, "wr_guess": wr_guess, "rd_guess": rd_guess,
                       "category": category, "description": description})

    # Every field of the block-0 read registers must be used or ignored.
    block0 = [reg for reg, (b, _) in word_of.items() if b == 0]
    missing = [f"{reg}.{f}" for reg in block0 for f in registers[reg][1]
               if (reg, f) not in used and f"{reg}.{f}" not in spec["ignore"]]
    if missing:
        raise TableError(f"{chip}: block-0 fields of the register file not in the table: {', '.join(missing)}")

    names = [f["name"] for f in fields]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise TableError(f"{chip}: fields named twice: {', '.join(duplicates)}")
    aliases = []
    for where, alias, target in spec["aliases"]:
        if target not in names:
            raise TableError(f"{where}: the alias {alias} names no field ({target})")
        if alias in names or alias in [a for a, _ in aliases]:
            raise TableError(f"{where}: {alias} is already a name")
        aliases.append((alias, target))

    program = spec["program"]
    conf_reg, cmd_reg = program["conf"], program["cmd"]
    cmd_fields = registers[cmd_reg][1]
    blk_num = cmd_fields.get("BLK_NUM")
    pgm_data = register_range(program["data"], registers) if "data" in program else []
    check = register_range(program["check"], registers) if "check" in program else []
    prog = {
        "conf": registers[conf_reg][0], "cmd": registers[cmd_reg][0],
        "pgm_op": parse_int(program["pgm_op"]), "read_op": parse_int(program["read_op"]),
        "read_cmd": 1 << cmd_fields["READ_CMD"][0], "pgm_cmd": 1 << cmd_fields["PGM_CMD"][0],
        "blk_shift": blk_num[0] if blk_num else -1,
        "data": registers[pgm_data[0]][0] if pgm_data else -1, "data_words": len(pgm_data),
        "check": registers[check[0]][0] if check else -1, "check_words": len(check),
        "dec_status": registers[program["dec_status"]][0] if "dec_status" in program else -1,
    }
    return base, blocks, fields, aliases, prog


def render(chip, svd_dir):
    base, blocks, fields, aliases, prog = build(chip, svd_dir)
    def flag(value):
        return "true" if value else "false"
    ident = "k" + "".join(part.capitalize() for part in re.findall(r"[a-z]+|\d+", chip))
    out = [f"// The eFuse table of the {chip} register file, generated by efuse/tables/generate_tables.py",
           f"// from {chip}.svd and efuse/tables/{chip}.fields. Do not edit: change {chip}.fields and rerun.",
           "// Offsets are from the eFuse peripheral's base address.",
           "",
           f"inline constexpr uint32_t {ident}SvdBase = 0x{base:08X};",
           "",
           f"inline constexpr BlockDef {ident}Blocks[] = {{"]
    for b in blocks:
        write = "-1" if b["write"] < 0 else f"0x{b['write']:03X}"
        out.append(f"    {{{b['index']}, {c_string(b['name'])}, {c_string(b['alias'])}, 0x{b['read']:03X}, "
                   f"{b['words']}, {write}, {b['wr']}, {b['rd']}, {flag(b['wr_guess'])}, {flag(b['rd_guess'])}}},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr FieldDef {ident}Fields[] = {{")
    for f in fields:
        out.append(f"    {{{c_string(f['name'])}, {f['block']}, {f['word']}, {f['bit']}, {f['width']}, "
                   f"FieldType::{f['type']}, FieldUnit::{f['unit']}, {f['unit_base']}, {f['unit_step']}, "
                   f"{f['wr']}, {f['rd']}, "
                   f"{flag(f['wr_guess'])}, {flag(f['rd_guess'])}, {c_string(f['category'])},")
        out.append(f"     {c_string(f['description'])}}},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr std::array<FieldAlias, {len(aliases)}> {ident}FieldAliases = {{{{")
    for alias, target in aliases:
        out.append(f"    {{{c_string(alias)}, {c_string(target)}}},")
    out.append("}};")
    out.append("")
    p = prog
    out.append(f"inline constexpr ProgramDef {ident}Program = {{")
    out.append(f"    0x{p['conf']:03X}, 0x{p['cmd']:03X}, 0x{p['pgm_op']:04X}, 0x{p['read_op']:04X}, "
               f"0x{p['pgm_cmd']:X}, 0x{p['read_cmd']:X}, {p['blk_shift']},")
    data = "-1" if p["data"] < 0 else f"0x{p['data']:03X}"
    check = "-1" if p["check"] < 0 else f"0x{p['check']:03X}"
    dec = "-1" if p["dec_status"] < 0 else f"0x{p['dec_status']:03X}"
    out.append(f"    {data}, {p['data_words']}, {check}, {p['check_words']}, {dec}}};")
    out.append("")
    return "\n".join(out)


def main(argv):
    check = len(argv) > 1 and argv[1] == "--check"
    args = argv[2:] if check else argv[1:]
    if len(args) != (1 if check else 2):
        print(__doc__, file=sys.stderr)
        return 2
    svd_dir = args[0]
    out_dir = HERE if check else args[1]
    failed = False
    for chip in CHIPS:
        try:
            text = render(chip, svd_dir)
        except (TableError, KeyError, OSError, ET.ParseError) as e:
            print(f"{chip}: {e}", file=sys.stderr)
            failed = True
            continue
        path = os.path.join(out_dir, f"{chip}_table.inc")
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    same = f.read() == text
            except OSError:
                same = False
            print(f"{chip}_table.inc: {'up to date' if same else 'DIFFERS from the register file and ' + chip + '.fields'}")
            failed |= not same
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
