"""Black-box checks of the sealed envelope and the HTTP client through
mmltool, mmltool-testcloud and the standalone fake-cloud-server, opened with
independent tools (openssl, gzip, curl)."""
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile

from cloud_tool_support import PKI, SERVER, TEST_TOOL, TOOL, check, finish, logged_requests, start_server


def run(args, stdin=b"", env=None):
    return subprocess.run(args, input=stdin, capture_output=True, env=env, timeout=60)


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def open_with_openssl(envelope, workdir):
    gz = b""
    for i, chunk in enumerate(envelope["chunks"]):
        path = os.path.join(workdir, f"chunk{i}")
        with open(path, "wb") as f:
            f.write(b64url_decode(chunk))
        out = run(["openssl", "pkeyutl", "-decrypt", "-inkey", os.path.join(PKI, "server_key.pem"),
                   "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", path])
        if out.returncode != 0:
            return None
        gz += out.stdout
    unzipped = run(["gzip", "-dc"], stdin=gz)
    return gz, unzipped.stdout if unzipped.returncode == 0 else None


def canonical(doc):
    return json.dumps(doc, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


def check_shape(name, envelope, raw_len):
    check(name + " members", sorted(envelope) == ["algorithm", "chunks", "compressed_bytes", "compression",
                                                    "encoding", "raw_bytes"], sorted(envelope))
    check(name + " algorithm", envelope["algorithm"] == "RSA-PKCS1-v1_5+GZIP+JSON")
    check(name + " raw_bytes", envelope["raw_bytes"] == raw_len, envelope["raw_bytes"])
    blocks = -(-envelope["compressed_bytes"] // 245)
    check(name + " block count", len(envelope["chunks"]) == blocks)
    check(name + " chunk length", all(len(b64url_decode(c)) == 256 and "=" not in c for c in envelope["chunks"]))


def main():
    if not all(os.path.exists(p) for p in (TOOL, TEST_TOOL, SERVER, PKI)):
        print("tools or test keys not built")
        return 77
    work = tempfile.mkdtemp()
    doc = {"z": "中文", "a": [3, 2, 1], "m": {"y": True, "x": None}, "pad": "q" * 3000}
    source = json.dumps(doc, indent=3).encode()  # not canonical on purpose

    sealed = run([TEST_TOOL, "seal"], stdin=source)
    check("testcloud seal exits 0", sealed.returncode == 0, sealed.stderr)
    envelope = json.loads(sealed.stdout)
    check_shape("testcloud", envelope, len(canonical(doc)))
    opened = open_with_openssl(envelope, work)
    check("openssl opens every chunk", opened is not None)
    if opened:
        gz, text = opened
        check("gzip header", gz[:10] == bytes.fromhex("1f8b0800000000000203"), gz[:10].hex())
        check("compressed_bytes", len(gz) == envelope["compressed_bytes"])
        check("canonical compact JSON", text == canonical(doc), text[:80])

    product = run([TOOL, "seal"], stdin=source)
    check("product seal exits 0", product.returncode == 0, product.stderr)
    product_envelope = json.loads(product.stdout)
    check_shape("product", product_envelope, len(canonical(doc)))
    check("product key is not the test key", open_with_openssl(product_envelope, work) is None)

    bad = run([TEST_TOOL, "seal"], stdin=b"{not json")
    check("seal of bad JSON exits 1", bad.returncode == 1 and bad.stderr.strip() != b"")

    server, port, log_file = start_server(work)
    port = str(port)
    try:
        origin = f"https://127.0.0.1:{port}"
        env = dict(os.environ, MML_TEST_CLOUD_PORT=port)

        got = run([TEST_TOOL, "http-get", origin + "/api/meta?x=1"], env=env)
        check("http-get exits 0", got.returncode == 0, got.stderr)
        check("http-get status on stderr", got.stderr.strip() == b"HTTP 200", got.stderr)
        check("http-get body", "public_key_pem" in json.loads(got.stdout or b"{}"))

        capped = run([TEST_TOOL, "http-get", origin + "/api/meta", "5", "10"], env=env)
        check("http-get cap", len(capped.stdout) == 11 and b"truncated" in capped.stderr, capped.stderr)

        refused = run([TOOL, "http-get", origin + "/api/meta"])
        check("product tool does not trust the test CA", refused.returncode == 1 and refused.stderr, refused.stderr)
        # Nor can the environment hand it a trust store.
        ca = os.path.join(PKI, "ca.pem")
        for var, value in (("SSL_CERT_FILE", ca), ("SSL_CERT_DIR", PKI), ("CURL_CA_BUNDLE", ca)):
            refused = run([TOOL, "http-get", origin + "/api/meta"], env=dict(os.environ, **{var: value}))
            check(f"product tool ignores {var}", refused.returncode == 1 and b"60" in refused.stderr, refused.stderr)

        ftp = run([TEST_TOOL, "http-get", "ftp://127.0.0.1/x"])
        check("unparsable URL", ftp.returncode == 1 and "服务器地址无法解析。" in ftp.stderr.decode(), ftp.stderr)

        posted = run(["curl", "-s", "--cacert", os.path.join(PKI, "ca.pem"), "-H", "Content-Type: application/json",
                      "--data-binary", "@-", origin + "/api/meta/secure"],
                     stdin=json.dumps({"envelope": envelope}).encode())
        check("server accepts the sealed envelope", json.loads(posted.stdout or b"{}").get("secure") is True,
              posted.stdout[:200])

        log = logged_requests(log_file)
        paths = [entry["path"] for entry in log]
        check("log lists requests", paths[:1] == ["/api/meta"] and "/api/meta/secure" in paths, paths)
        secure = [e for e in log if e["path"] == "/api/meta/secure"]
        check("log holds the opened document", secure and secure[0]["opened"] == [doc] and not secure[0]["envelope_errors"])
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
    check("server stops on SIGTERM", server.returncode == 0, server.returncode)

    rogue_dir = os.path.join(work, "rogue")
    os.makedirs(rogue_dir)
    rogue, port, _ = start_server(rogue_dir, "--untrusted")
    try:
        got = run([TEST_TOOL, "http-get", f"https://127.0.0.1:{port}/api/meta"])
        check("self-signed server is refused", got.returncode == 1, got.stderr)
    finally:
        rogue.send_signal(signal.SIGTERM)
        rogue.wait(timeout=10)

    return finish()


if __name__ == "__main__":
    sys.exit(main())
