"""The crypto commands of mmltool checked against independent tools:
sha256sum, gzip, Python's AESGCM, the openssl command line."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:  # pragma: no cover
    print("python3-cryptography missing")
    sys.exit(77)

TOOL = os.path.join(os.environ["MML_BIN_DIR"], "mmltool")
TAG_MISMATCH = b"BCryptDecrypt(AES-GCM) failed (NTSTATUS 0xc000a002)"
passed = 0


def run(args, data=b"", env=None, check=True):
    r = subprocess.run([TOOL, *args], input=data, capture_output=True, env=env)
    if check:
        assert r.returncode == 0, (args, r.returncode, r.stderr)
    return r


def fails(args, data, message, env=None):
    r = run(args, data, env=env, check=False)
    assert r.returncode == 1, (args, r.returncode, r.stdout[:80])
    assert r.stderr.strip() == message, (args, r.stderr)


def case(fn):
    global passed
    fn()
    passed += 1


def sha256_file(tmp):
    for name, size in (("empty", 0), ("one_mib", 1 << 20), ("three_mib", 3 << 20)):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        expected = subprocess.run(["sha256sum", path], capture_output=True, check=True).stdout.split()[0]
        assert run(["sha256-file", path]).stdout == expected + b"\n", name
    assert run(["sha256-file", os.path.join(tmp, "missing")]).stdout == b"\n"
    assert run(["sha256-file", "/proc/self/mem"]).stdout == b"\n"


def gzip_roundtrip():
    text = b"".join(b"RETCODE = 0  %d\r\n" % i for i in range(200000))
    for data in (b"", (text + os.urandom(10_000_000))[:10_000_000]):
        gz = run(["gzip"], data).stdout
        assert gz[:10] == bytes.fromhex("1f8b0800000000000203"), gz[:10].hex()
        back = subprocess.run(["gzip", "-dc"], input=gz, capture_output=True, check=True).stdout
        assert back == data, len(data)


def aes_gcm():
    key, nonce = os.urandom(32), os.urandom(12)
    k, n = key.hex(), nonce.hex()
    for aad in (None, b"header bytes"):
        extra = [aad.hex()] if aad else []
        for plain in (b"", b"usage event " * 1000):
            ours = run(["aes-gcm-encrypt", k, n, *extra], plain).stdout
            assert ours == AESGCM(key).encrypt(nonce, plain, aad)
            theirs = AESGCM(key).encrypt(nonce, plain, aad)
            assert run(["aes-gcm-decrypt", k, n, *extra], theirs).stdout == plain
            for i in (0, len(theirs) - 1):
                bad = bytearray(theirs)
                bad[i] ^= 1
                fails(["aes-gcm-decrypt", k, n, *extra], bytes(bad), TAG_MISMATCH)
    fails(["aes-gcm-decrypt", k, n, "00"], AESGCM(key).encrypt(nonce, b"x", None), TAG_MISMATCH)
    # The nonce is checked before the input length and the key.
    fails(["aes-gcm-encrypt", "00" * 16, "00" * 11], b"x", b"GCM nonce must be 12 bytes")
    fails(["aes-gcm-decrypt", "00" * 16, "00" * 11], b"x", b"GCM nonce must be 12 bytes")
    fails(["aes-gcm-decrypt", "00" * 16, n], b"x" * 15, b"GCM ciphertext too short")
    fails(["aes-gcm-decrypt", "00" * 16, n], b"x" * 16, b"AES-256 key must be 32 bytes")


def rsa(tmp):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    priv = os.path.join(tmp, "rsa.pem")
    spki = os.path.join(tmp, "spki.pem")
    pkcs1 = os.path.join(tmp, "pkcs1.pem")
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", priv)
    openssl("pkey", "-in", priv, "-pubout", "-out", spki)
    openssl("rsa", "-in", priv, "-RSAPublicKey_out", "-out", pkcs1)
    for pub in (spki, pkcs1):
        plain = os.urandom(245)
        sealed = run(["rsa-encrypt", pub], plain).stdout
        assert len(sealed) == 256
        back = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", priv, "-pkeyopt", "rsa_padding_mode:pkcs1"],
                              input=sealed, capture_output=True, check=True).stdout
        assert back == plain, pub
        fails(["rsa-encrypt", pub], os.urandom(246), b"BCryptEncrypt(size) failed (NTSTATUS 0xc000000d)")
    ec = os.path.join(tmp, "ec.pem")
    ec_pub = os.path.join(tmp, "ec_pub.pem")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec)
    openssl("pkey", "-in", ec, "-pubout", "-out", ec_pub)
    fails(["rsa-encrypt", ec_pub], b"x", b"not an RSA SPKI key")


def protect(tmp):
    def env_for(home):
        env = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
        env["HOME"] = home
        os.makedirs(home, exist_ok=True)
        return env

    alice, bob = env_for(os.path.join(tmp, "alice")), env_for(os.path.join(tmp, "bob"))
    for data in (b"", b'{"keys":{"k1":"c2VjcmV0"}}', os.urandom(100_000)):
        blob = run(["protect"], data, env=alice).stdout
        assert not blob.startswith(b"MMLST2")
        assert run(["unprotect"], blob, env=alice).stdout == data
    master = os.path.join(tmp, "alice", ".config", "tabrix", "data_protection", "master.key")
    assert os.stat(master).st_mode & 0o777 == 0o600
    assert os.stat(os.path.dirname(master)).st_mode & 0o777 == 0o700
    blob = run(["protect"], b"secret", env=alice).stdout
    for i in (0, 10, len(blob) - 1):
        bad = bytearray(blob)
        bad[i] ^= 0x10
        fails(["unprotect"], bytes(bad), b"CryptUnprotectData failed", env=alice)
    fails(["unprotect"], blob, b"CryptUnprotectData failed", env=bob)
    # Processes racing on a fresh account end up with one master secret.
    carol = env_for(os.path.join(tmp, "carol"))
    procs = [subprocess.Popen([TOOL, "protect"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=carol)
             for _ in range(8)]
    blobs = [p.communicate(b"race %d" % i)[0] for i, p in enumerate(procs)]
    for i, b in enumerate(blobs):
        assert run(["unprotect"], b, env=carol).stdout == b"race %d" % i


def main():
    tmp = tempfile.mkdtemp(prefix="mml_crypto_tool_")
    try:
        case(lambda: sha256_file(tmp))
        case(gzip_roundtrip)
        case(aes_gcm)
        case(lambda: rsa(tmp))
        case(lambda: protect(tmp))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, 0 failed" % passed)


if __name__ == "__main__":
    main()
