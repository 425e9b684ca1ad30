"""The JSON serialisers against Python's json module.

For documents of finite numbers, integers within 64 bits and strings without
lone surrogates, `mmltool json-dump` must be byte-identical to
json.dumps(sort_keys=True, ensure_ascii=False, separators=(',', ':')) and
`mmltool json-dump-indented` to json.dumps(sort_keys=True, ensure_ascii=False,
indent=2). Inputs are written in varied styles (shuffled keys, blanks,
escapes) so the parser is exercised along the way.
"""
import json
import math
import os
import random
import struct
import subprocess
import sys

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")


def run(command, data):
    r = subprocess.run([TOOL, command], input=data, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def random_double(rng):
    kind = rng.random()
    if kind < 0.4:
        while True:
            value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            if math.isfinite(value):
                return value
    if kind < 0.7:
        return rng.choice([0.0, -0.0, 1.0, 0.1, 1e15, 1e16, 1e-4, 1e-5, 5e-324, 1.7976931348623157e308,
                           123.456, -2.5, 1e21, 1.0 / 3.0])
    return round(rng.uniform(-1e6, 1e6), rng.randint(0, 8)) * 10 ** rng.randint(-12, 20)


def random_int(rng):
    return rng.choice([0, -1, 1, 2**63 - 1, -2**63, rng.randint(-2**63, 2**63 - 1), rng.randint(-1000, 1000)])


def random_text(rng):
    pieces = []
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.3:
            pieces.append(chr(rng.randint(0, 0x7F)))
        elif kind < 0.5:
            pieces.append(rng.choice('"\\/\b\f\n\r\t\x00\x1f\x7f'))
        elif kind < 0.8:
            pieces.append(chr(rng.randint(0x4E00, 0x9FFF)))
        else:
            cp = rng.randint(0x80, 0x10FFFF)
            if 0xD800 <= cp <= 0xDFFF:
                cp = 0xFFFD
            pieces.append(chr(cp))
    return "".join(pieces)


def random_value(rng, depth):
    kind = rng.random() if depth < 5 else rng.random() * 0.6
    if kind < 0.1:
        return rng.choice([None, True, False])
    if kind < 0.25:
        return random_int(rng)
    if kind < 0.4:
        return random_double(rng)
    if kind < 0.6:
        return random_text(rng)
    if kind < 0.8:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))}


def styled_input(value, rng):
    """The document as input text, in one of several styles."""
    style = rng.randint(0, 3)
    if style == 0:
        return json.dumps(value, ensure_ascii=True)
    if style == 1:
        return json.dumps(value, ensure_ascii=False, indent=rng.choice([None, 1, 4, "\t"]))
    if style == 2:
        return " \r\n" + json.dumps(value, ensure_ascii=False, separators=(" , ", " : ")) + "\t\n"
    return json.dumps(value, ensure_ascii=False, sort_keys=True)


def expectations(value):
    return {
        "json-dump": json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(",", ":")).encode("utf-8"),
        "json-dump-indented": json.dumps(value, sort_keys=True, ensure_ascii=False, indent=2).encode("utf-8"),
    }


def main():
    rng = random.Random(20260101)
    passed = failed = 0
    documents = [random_value(rng, 0) for _ in range(400)]
    documents += [{}, [], {"x": []}, {"z": 1, "a": [True, None]}, "\u4e2d", 0, -0.0, 1e16, [1e-05, 0.00012]]
    # Documents go through the tool fifty at a time as the elements of one
    # array (the serialisers treat an element like a top-level value); a batch
    # that differs is rerun one document at a time to name the culprit.
    for start in range(0, len(documents), 50):
        batch = documents[start:start + 50]
        for command, want in expectations(batch).items():
            code, out, _ = run(command, styled_input(batch, rng).encode("utf-8"))
            if code == 0 and out == want:
                passed += len(batch)
                continue
            for value in batch:
                text = styled_input(value, rng).encode("utf-8")
                code, out, err = run(command, text)
                if code == 0 and out == expectations(value)[command]:
                    passed += 1
                else:
                    failed += 1
                    print(f"FAIL {command}: input {text[:200]!r}\n  want {expectations(value)[command][:200]!r}\n"
                          f"  got  {out[:200]!r} {err!r}")

    # A syntax error exits 1 with the exception text on standard error; a
    # request of 2 MiB of brackets ends in the nesting error, not a crash.
    for data, message in ((b"[1,2", b"Expecting ',' delimiter (char 4)"),
                          (b"[" * (2 * 1024 * 1024), b"Nesting too deep (char 512)")):
        code, out, err = run("json-dump", data)
        if code == 1 and err.strip() == message and out == b"":
            passed += 1
        else:
            failed += 1
            print(f"FAIL error exit for {data[:20]!r}: {code} {out!r} {err[:200]!r}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
