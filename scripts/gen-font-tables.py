#!/usr/bin/python3
"""Writes pdf_graphics/fonts/font_tables_data.cpp: the simple-font encodings and the glyph
lists, generated once from data files of Debian packages (run by hand when the data changes).

Sources (data only):
  - Standard, Symbol and ZapfDingbats encodings: the AFM metrics of the URW base-35 fonts
    (fonts-urw-base35), whose EncodingScheme is the font's standard encoding.
  - WinAnsi and MacRoman: the cp1252 and MACINTOSH code pages of iconv, named through the
    Adobe Glyph List For New Fonts, with the PDF table's own choices (space and hyphen aliases,
    currency at 0xDB).
  - Core-font widths for codes 32-126, and by glyph name: the same AFM files (URW's fonts are
    metric-compatible with Helvetica and Times).
  - MacExpert: written out below from the published encoding table.
  - Adobe Glyph List and the ZapfDingbats list: python3-fonttools's copy of Adobe's lists
    (BSD-3-Clause, Adobe; notice reproduced in the output).
"""
import os
import subprocess
import sys

import fontTools.agl as agl

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AFM = "/usr/share/fonts/type1/urw-base35/"


def afm_encoding(name):
    table = [""] * 256
    for line in open(AFM + name, encoding="latin-1"):
        if not line.startswith("C "):
            continue
        parts = [p.strip() for p in line.split(";")]
        code = int(parts[0].split()[1])
        glyph = next(p.split()[1] for p in parts if p.startswith("N "))
        if 0 <= code < 256:
            table[code] = glyph
    return table


LEGACY_REVERSE = {}
for _name, _uvs in sorted(agl.LEGACY_AGL2UV.items()):
    if len(_uvs) == 1 and not _name.startswith("afii"):
        LEGACY_REVERSE.setdefault(_uvs[0], _name)


def codepage(charset, overrides):
    table = [""] * 256
    for code in list(range(32, 127)) + list(range(128, 256)):
        try:
            out = subprocess.run(["iconv", "-f", charset, "-t", "UTF-32BE"], input=bytes([code]),
                                 capture_output=True, check=True).stdout
        except subprocess.CalledProcessError:
            continue
        if len(out) != 4:
            continue
        cp = int.from_bytes(out, "big")
        name = agl.UV2AGL.get(cp) or LEGACY_REVERSE.get(cp)
        if name:
            table[code] = name
    for code, name in overrides.items():
        table[code] = name
    return table


MAC_EXPERT = {
    32: "space", 33: "exclamsmall", 34: "Hungarumlautsmall", 35: "centoldstyle",
    36: "dollaroldstyle", 37: "dollarsuperior", 38: "ampersandsmall", 39: "Acutesmall",
    40: "parenleftsuperior", 41: "parenrightsuperior", 42: "twodotenleader",
    43: "onedotenleader", 44: "comma", 45: "hyphen", 46: "period", 47: "fraction",
    48: "zerooldstyle", 49: "oneoldstyle", 50: "twooldstyle", 51: "threeoldstyle",
    52: "fouroldstyle", 53: "fiveoldstyle", 54: "sixoldstyle", 55: "sevenoldstyle",
    56: "eightoldstyle", 57: "nineoldstyle", 58: "colon", 59: "semicolon",
    61: "threequartersemdash", 63: "questionsmall", 68: "Ethsmall", 71: "onequarter",
    72: "onehalf", 73: "threequarters", 74: "oneeighth", 75: "threeeighths", 76: "fiveeighths",
    77: "seveneighths", 78: "onethird", 79: "twothirds", 86: "ff", 87: "fi", 88: "fl",
    89: "ffi", 90: "ffl", 91: "parenleftinferior", 93: "parenrightinferior",
    94: "Circumflexsmall", 95: "hypheninferior", 96: "Gravesmall",
    123: "colonmonetary", 124: "onefitted", 125: "rupiah", 126: "Tildesmall",
    129: "asuperior", 130: "centsuperior", 135: "Aacutesmall", 136: "Agravesmall",
    137: "Acircumflexsmall", 138: "Adieresissmall", 139: "Atildesmall", 140: "Aringsmall",
    141: "Ccedillasmall", 142: "Eacutesmall", 143: "Egravesmall", 144: "Ecircumflexsmall",
    145: "Edieresissmall", 146: "Iacutesmall", 147: "Igravesmall", 148: "Icircumflexsmall",
    149: "Idieresissmall", 150: "Ntildesmall", 151: "Oacutesmall", 152: "Ogravesmall",
    153: "Ocircumflexsmall", 154: "Odieresissmall", 155: "Otildesmall", 156: "Uacutesmall",
    157: "Ugravesmall", 158: "Ucircumflexsmall", 159: "Udieresissmall",
    161: "eightsuperior", 162: "fourinferior", 163: "threeinferior", 164: "sixinferior",
    165: "eightinferior", 166: "seveninferior", 167: "Scaronsmall", 169: "centinferior",
    170: "twoinferior", 172: "Dieresissmall", 174: "Caronsmall", 175: "osuperior",
    176: "fiveinferior", 178: "commainferior", 179: "periodinferior", 180: "Yacutesmall",
    182: "dollarinferior", 185: "Thornsmall", 187: "nineinferior", 188: "zeroinferior",
    189: "Zcaronsmall", 190: "AEsmall", 191: "Oslashsmall", 192: "questiondownsmall",
    193: "oneinferior", 194: "Lslashsmall", 201: "Cedillasmall", 207: "OEsmall",
    208: "figuredash", 209: "hyphensuperior", 214: "exclamdownsmall", 216: "Ydieresissmall",
    218: "onesuperior", 219: "twosuperior", 220: "threesuperior", 221: "foursuperior",
    222: "fivesuperior", 223: "sixsuperior", 224: "sevensuperior", 225: "ninesuperior",
    226: "zerosuperior", 228: "esuperior", 229: "rsuperior", 230: "tsuperior",
    233: "isuperior", 234: "ssuperior", 235: "dsuperior", 241: "lsuperior",
    242: "Ogoneksmall", 243: "Brevesmall", 244: "Macronsmall", 245: "bsuperior",
    246: "nsuperior", 247: "msuperior", 248: "commasuperior", 249: "periodsuperior",
    250: "Dotaccentsmall", 251: "Ringsmall",
}
for i in range(26):
    MAC_EXPERT[97 + i] = chr(ord("A") + i) + "small"


def main():
    tables = {
        "kStandard": afm_encoding("NimbusSans-Regular.afm"),
        "kWinAnsi": codepage("CP1252", {0xA0: "space", 0xAD: "hyphen"}),
        "kMacRoman": codepage("MACINTOSH", {0xCA: "space", 0xDB: "currency", 0xBD: "Omega",
                                            0xC6: "Delta", 0xF0: "apple",
                                            0xDE: "fi", 0xDF: "fl"}),
        "kMacExpert": [MAC_EXPERT.get(c, "") for c in range(256)],
        # The URW font adds Apple's logo at 0x80; the PDF table has no character there.
        "kSymbol": [n if n != "apple" else "" for n in afm_encoding("StandardSymbolsPS.afm")],
        "kZapfDingbats": afm_encoding("D050000L.afm"),
    }
    out = []
    out.append("// Generated by scripts/gen-font-tables.py; do not edit.\n")
    out.append("// The glyph lists are Adobe's:\n")
    for line in agl._aglText.splitlines():
        if line.startswith("#") and "---" not in line:
            if line.startswith("# Name:") or line.startswith("# Table version") or line.startswith("# Date"):
                break
            out.append("//" + line[1:] + "\n")
    out.append('\n#include "pdf_graphics/fonts/font_tables_data.h"\n\nnamespace chalkor::font_tables {\n\n')
    for name, table in tables.items():
        out.append(f"const std::array<std::string_view, 256> {name} = {{\n")
        for c in range(0, 256, 8):
            out.append("    " + " ".join(f'"{n}",' for n in table[c:c + 8]) + "\n")
        out.append("};\n\n")
    # Names the AGL maps twice (Omega, Delta, mu, ...) take the value of the list for new fonts.
    merged = dict(agl.LEGACY_AGL2UV)
    for n, u in agl.AGL2UV.items():
        if n in merged and len(merged[n]) == 1:
            merged[n] = [u]
    widths = {
        "kHelveticaWidths": "NimbusSans-Regular.afm",
        "kHelveticaBoldWidths": "NimbusSans-Bold.afm",
        "kTimesRomanWidths": "NimbusRoman-Regular.afm",
        "kTimesBoldWidths": "NimbusRoman-Bold.afm",
        "kTimesItalicWidths": "NimbusRoman-Italic.afm",
        "kTimesBoldItalicWidths": "NimbusRoman-BoldItalic.afm",
    }
    for name, afm in widths.items():
        w = {}
        for line in open(AFM + afm, encoding="latin-1"):
            if line.startswith("C "):
                parts = [p.strip() for p in line.split(";")]
                code = int(parts[0].split()[1])
                wx = next(p.split()[1] for p in parts if p.startswith("WX "))
                w[code] = int(float(wx))
        row = [w.get(c, 0) for c in range(32, 127)]
        out.append(f"const std::array<uint16_t, 95> {name} = {{\n")
        for i in range(0, 95, 12):
            out.append("    " + " ".join(f"{v}," for v in row[i:i + 12]) + "\n")
        out.append("};\n\n")
    # Every glyph of each core font by name, so that widths follow the font's encoding.
    for name, afm in widths.items():
        named = {}
        for line in open(AFM + afm, encoding="latin-1"):
            if line.startswith("C "):
                parts = [p.strip() for p in line.split(";")]
                glyph = next(p.split()[1] for p in parts if p.startswith("N "))
                wx = next(p.split()[1] for p in parts if p.startswith("WX "))
                named.setdefault(glyph, int(float(wx)))
        table = name.replace("Widths", "NamedWidths")
        out.append(f"constexpr NamedWidth {table}Data[] = {{\n")
        for glyph, wx in sorted(named.items()):
            out.append(f'    {{"{glyph}", {wx}}},\n')
        out.append("};\n")
        out.append(f"const std::span<const NamedWidth> {table} = {table}Data;\n\n")
    names = sorted(merged.items())
    out.append(f"const std::array<GlyphListEntry, {len(names)}> kGlyphList = {{{{\n")
    for n, uvs in names:
        cps = ", ".join(f"0x{u:04X}" for u in uvs)
        out.append(f'    {{"{n}", {{{cps}}}, {len(uvs)}}},\n')
    out.append("}};\n\n")
    zapf = []
    for i, ch in enumerate(agl._AGL_ZAPF_DINGBATS):
        if ch != " " or i == 0 and False:
            zapf.append((f"a{i}", ord(ch)))
    zapf = [(n, u) for n, u in zapf if u != 0x20]
    zapf.sort()
    out.append(f"const std::array<ZapfEntry, {len(zapf)}> kZapfDingbatsList = {{{{\n")
    for n, u in zapf:
        out.append(f'    {{"{n}", 0x{u:04X}}},\n')
    out.append("}};\n\n}  // namespace chalkor::font_tables\n")
    path = os.path.join(ROOT, "pdf_graphics/fonts/font_tables_data.cpp")
    open(path, "w").write("".join(out))
    subprocess.run(["clang-format", "-i", path], check=False)
    print("wrote", path, file=sys.stderr)


main()
