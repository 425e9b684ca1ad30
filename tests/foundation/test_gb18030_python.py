"""GB18030 decoding against Python's gb18030 codec, an independent decoder.

Every valid two-byte code, every four-byte code of the BMP range and a spread
of supplementary-plane codes must decode as Python decodes them, except the
few codes whose mapping differs between editions of the standard's table
(A8BC and 8135F437, swapped in 2005, and the private-use codes reassigned in
2022). Malformed input must follow the decoder's rule: a byte that starts no
complete well-formed sequence becomes U+FFFD and the next byte is examined
afresh.
"""
import os
import random
import subprocess
import sys

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")

# Codes decoded differently by different editions of the mapping table.
EDITION_DEPENDENT = {b"\xa8\xbc", b"\x81\x35\xf4\x37"}


def edition_dependent(code, ours, theirs):
    if code in EDITION_DEPENDENT:
        return True
    # 2022 moved some codes between private-use characters and assigned ones.
    private = lambda ch: 0xE000 <= ord(ch) <= 0xF8FF
    return private(ours) or private(theirs)


def decode(data):
    r = subprocess.run([TOOL, "gb18030-to-utf8"], input=data, capture_output=True, check=True)
    return r.stdout.decode("utf-8")


def python_char(code):
    try:
        return code.decode("gb18030")
    except UnicodeDecodeError:
        return "\ufffd"  # unassigned


def compare_codes(codes, label):
    """Decodes all codes in one call; each decodes to exactly one character."""
    ours = decode(b"".join(codes))
    if len(ours) != len(codes):
        print(f"FAIL {label}: {len(ours)} characters for {len(codes)} codes")
        return 0, 1
    passed = failed = skipped = 0
    for code, mine in zip(codes, ours):
        theirs = python_char(code)
        if mine == theirs:
            passed += 1
        elif edition_dependent(code, mine, theirs):
            skipped += 1
        else:
            failed += 1
            if failed <= 10:
                print(f"FAIL {label} {code.hex()}: ours U+{ord(mine):04X}, python U+{ord(theirs):04X}")
    if skipped > 40:
        print(f"FAIL {label}: {skipped} differences put down to table editions; expected only a handful")
        failed += 1
    return passed, failed


def well_formed_at(data, i):
    """Length of the well-formed sequence at i, or 0."""
    b = data[i]
    if b < 0x80:
        return 1
    if not 0x81 <= b <= 0xFE or i + 1 >= len(data):
        return 0
    b2 = data[i + 1]
    if 0x40 <= b2 <= 0x7E or 0x80 <= b2 <= 0xFE:
        return 2
    if 0x30 <= b2 <= 0x39 and i + 3 < len(data) and 0x81 <= data[i + 2] <= 0xFE and 0x30 <= data[i + 3] <= 0x39:
        return 4
    return 0


def reference_decode(data):
    out = []
    i = 0
    while i < len(data):
        n = well_formed_at(data, i)
        if n == 0:
            out.append("\ufffd")
            i += 1
            continue
        code = data[i:i + n]
        if code in EDITION_DEPENDENT:
            return None
        ch = python_char(code)
        if 0xE000 <= ord(ch) <= 0xF8FF:
            return None
        out.append(ch)
        i += n
    return "".join(out)


def main():
    passed = failed = 0

    two_byte = [bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF) if trail != 0x7F]
    p, f = compare_codes(two_byte, "two-byte")
    passed, failed = passed + p, failed + f

    four_byte_bmp = []
    for index in range(39420):
        b4 = index % 10
        b3 = index // 10 % 126
        b2 = index // 1260 % 10
        b1 = index // 12600
        four_byte_bmp.append(bytes([0x81 + b1, 0x30 + b2, 0x81 + b3, 0x30 + b4]))
    p, f = compare_codes(four_byte_bmp, "four-byte BMP")
    passed, failed = passed + p, failed + f

    supplementary = []
    for cp in list(range(0x10000, 0x110000, 997)) + [0x10000, 0x1F600, 0x20000, 0x10FFFF]:
        supplementary.append(chr(cp).encode("gb18030"))
    p, f = compare_codes(supplementary, "supplementary")
    passed, failed = passed + p, failed + f

    # Malformed and mixed input, biased toward lead bytes, digits and 0x80/0xFF.
    rng = random.Random(18030)
    alphabet = [0x30, 0x35, 0x39, 0x41, 0x7F, 0x80, 0x81, 0x84, 0x90, 0xA1, 0xD6, 0xE3, 0xFE, 0xFF, 0x20, 0x0A]
    # Cases are decoded in one call, joined by line feeds: a line feed ends
    # any sequence, so no case reaches into the next.
    cases = []
    while len(cases) < 2000:
        data = bytes(rng.choice(alphabet) if rng.random() < 0.8 else rng.randint(0, 255)
                     for _ in range(rng.randint(1, 24)))
        if reference_decode(data) is not None:
            cases.append(data)
    joined = b"\n".join(cases)
    if decode(joined) == reference_decode(joined):
        passed += len(cases)
    else:
        for data in cases:
            got, want = decode(data), reference_decode(data)
            if got == want:
                passed += 1
            else:
                failed += 1
                print(f"FAIL malformed {data.hex()}: ours {got!r}, reference {want!r}")

    # The GBK encoder refuses what it cannot write exactly, with exit 1.
    r = subprocess.run([TOOL, "utf8-to-gbk"], input="中\u0e01".encode(), capture_output=True)
    if r.returncode == 1 and r.stderr.strip() == b"gbk unrepresentable" and r.stdout == b"":
        passed += 1
    else:
        failed += 1
        print(f"FAIL utf8-to-gbk refusal: {r}")
    r = subprocess.run([TOOL, "utf8-to-gbk"], input="中文€".encode(), capture_output=True)
    if r.returncode == 0 and r.stdout == b"\xd6\xd0\xce\xc4\x80":
        passed += 1
    else:
        failed += 1
        print(f"FAIL utf8-to-gbk: {r}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
