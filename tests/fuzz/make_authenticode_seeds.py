#!/usr/bin/env python3
"""Writes the seeds of the authenticode fuzz target and the test CA it trusts.

A throw-away CA (valid for a century, so the seeds keep verifying) signs a code-signing and a
TLS-server certificate; osslsigncode signs a tiny hand-made PE32+ and PE32 program with them.
The seeds: signatures with SHA-256, SHA-1 and SHA-512 digests, a PE32 file, a signer that may not
sign code, a table whose first entry is damaged and whose second is good, and an unsigned file.
The CA's certificate goes to tests/fuzz/authenticode_ca.pem; its key is thrown away.

    python3 tests/fuzz/make_authenticode_seeds.py
"""
import pathlib
import shutil
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus" / "authenticode"
CA_FILE = HERE / "authenticode_ca.pem"


def tiny_pe(pe32: bool = False) -> bytes:
    """A minimal Windows GUI program with one section whose code returns at once."""
    b = bytearray(0x400)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    coff = 0x44
    opt_size = 224 if pe32 else 240
    struct.pack_into("<HHIIIHH", b, coff, 0x14C if pe32 else 0x8664, 1, 0, 0, 0, opt_size, 0x0102 if pe32 else 0x0022)
    opt = coff + 20
    struct.pack_into("<H", b, opt, 0x10B if pe32 else 0x20B)
    b[opt + 2] = 14
    struct.pack_into("<III", b, opt + 4, 0x200, 0, 0)
    struct.pack_into("<II", b, opt + 16, 0x1000, 0x1000)
    if pe32:
        struct.pack_into("<II", b, opt + 24, 0x2000, 0x400000)  # base of data, image base
    else:
        struct.pack_into("<Q", b, opt + 24, 0x140000000)
    struct.pack_into("<II", b, opt + 32, 0x1000, 0x200)
    struct.pack_into("<H", b, opt + 40, 6)
    struct.pack_into("<H", b, opt + 48, 6)
    struct.pack_into("<II", b, opt + 56, 0x2000, 0x200)
    struct.pack_into("<HH", b, opt + 68, 2, 0x8140 if pe32 else 0x8160)
    if pe32:
        struct.pack_into("<IIIIII", b, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        struct.pack_into("<QQQQII", b, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = opt + opt_size
    b[section:section + 5] = b".text"
    struct.pack_into("<IIII", b, section + 8, 0x10, 0x1000, 0x200, 0x200)
    struct.pack_into("<I", b, section + 36, 0x60000020)
    b[0x200:0x203] = b"\x31\xC0\xC3"  # xor eax, eax; ret
    return bytes(b)


def run(*args: str) -> None:
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def security_directory(image: bytes) -> int:
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", image, opt)[0]
    return opt + (96 if magic == 0x10B else 112) + 4 * 8


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = pathlib.Path(tmp_name)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500",
            "-subj", "/CN=Quorvel Fuzz Code CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", str(tmp / "ca.key"), "-out", str(tmp / "ca.pem"))
        for name, usage in (("code", "codeSigning"), ("tls", "serverAuth")):
            (tmp / f"{name}.ext").write_text(
                f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage={usage}\n")
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN=Quorvel Fuzz {name} signer",
                "-keyout", str(tmp / f"{name}.key"), "-out", str(tmp / f"{name}.csr"))
            run("openssl", "x509", "-req", "-days", "36500", "-in", str(tmp / f"{name}.csr"), "-CA", str(tmp / "ca.pem"),
                "-CAkey", str(tmp / "ca.key"), "-CAcreateserial", "-extfile", str(tmp / f"{name}.ext"),
                "-out", str(tmp / f"{name}.pem"))
        (tmp / "tiny.exe").write_bytes(tiny_pe())
        (tmp / "tiny32.exe").write_bytes(tiny_pe(pe32=True))

        def sign(source: str, signer: str, digest: str) -> bytes:
            out = tmp / "signed.exe"
            out.unlink(missing_ok=True)
            run("osslsigncode", "sign", "-h", digest, "-certs", str(tmp / f"{signer}.pem"), "-key",
                str(tmp / f"{signer}.key"), "-in", str(tmp / source), "-out", str(out))
            return out.read_bytes()

        seeds = {
            "signed-sha256.exe": sign("tiny.exe", "code", "sha256"),
            "signed-sha1.exe": sign("tiny.exe", "code", "sha1"),
            "signed-sha512.exe": sign("tiny.exe", "code", "sha512"),
            "signed-pe32.exe": sign("tiny32.exe", "code", "sha256"),
            "tls-signer.exe": sign("tiny.exe", "tls", "sha256"),
            "unsigned.exe": tiny_pe(),
        }
        # A damaged first entry (PKCS#7 type, bytes that are no PKCS#7) before the good one.
        good = seeds["signed-sha256.exe"]
        secdir = security_directory(good)
        table_at, table_size = struct.unpack_from("<II", good, secdir)
        bad_entry = struct.pack("<IHH", 16, 0x0200, 0x0002) + b"\x30\x80damaged"[:8]
        two = bytearray(good[:table_at] + bad_entry + good[table_at:table_at + table_size])
        struct.pack_into("<II", two, secdir, table_at, table_size + len(bad_entry))
        seeds["two-entries.exe"] = bytes(two)

        shutil.rmtree(CORPUS, ignore_errors=True)
        CORPUS.mkdir(parents=True)
        for name, data in seeds.items():
            (CORPUS / name).write_bytes(data)
        shutil.copyfile(tmp / "ca.pem", CA_FILE)
    print(f"authenticode: {len(seeds)} seeds, CA in {CA_FILE.relative_to(HERE.parents[1])}")


if __name__ == "__main__":
    main()
