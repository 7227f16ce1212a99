"""An independent implementation of the tool's encrypted backup format.

Written from the format's description alone, with Python's `cryptography`
package (Debian's python3-cryptography; run it with /usr/bin/python3), so
that a test can show that what the tool writes is what the format says and
that a recipient needs nothing of the tool to read it.

  backup_decryptor.py keygen PRIVATE_PEM PUBLIC_TXT
      a P-256 key pair: the private key as PKCS#8 PEM, the public key as
      base64 of the uncompressed point
  backup_decryptor.py encrypt PUBLIC_TXT LABEL INPUT OUTPUT
      encrypts INPUT to the public key in PUBLIC_TXT (the key-file form),
      in memory: for small files only
  backup_decryptor.py decrypt PRIVATE_PEM LABEL ENCRYPTED OUTPUT
      decrypts ENCRYPTED into OUTPUT and prints the plaintext's SHA-256;
      fails (status 1) on anything the format does not allow
"""

import base64
import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CHUNK_SIZE = 4194304
HEADER = struct.Struct(">B65sIQQ")


def keygen(private_path, public_path):
    key = ec.generate_private_key(ec.SECP256R1())
    with open(private_path, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    point = key.public_key().public_bytes(
        serialization.Encoding.X962,
        serialization.PublicFormat.UncompressedPoint)
    with open(public_path, "w") as out:
        out.write(base64.b64encode(point).decode() + "\n")


def encrypt(public_path, label, input_path, output_path):
    with open(public_path) as f:
        point = base64.b64decode(f.read().strip(), validate=True)
    recipient = ec.EllipticCurvePublicKey.from_encoded_point(
        ec.SECP256R1(), point)
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    shared = ephemeral.exchange(ec.ECDH(), recipient)
    aead = AESGCM(HKDF(algorithm=hashes.SHA256(), length=32, salt=bytes(32),
                       info=label).derive(shared))
    with open(input_path, "rb") as f:
        plain = f.read()
    count = (len(plain) + CHUNK_SIZE - 1) // CHUNK_SIZE
    ephemeral_point = ephemeral.public_key().public_bytes(
        serialization.Encoding.X962,
        serialization.PublicFormat.UncompressedPoint)
    with open(output_path, "wb") as out:
        out.write(HEADER.pack(2, ephemeral_point, CHUNK_SIZE, len(plain),
                              count))
        for index in range(count):
            nonce = os.urandom(12)
            sealed = aead.encrypt(
                nonce, plain[index * CHUNK_SIZE:(index + 1) * CHUNK_SIZE],
                None)
            out.write(nonce + struct.pack(">I", len(sealed)) + sealed)


def read_exactly(stream, size, what):
    data = stream.read(size)
    if len(data) != size:
        raise ValueError(f"file ends inside {what}")
    return data


def decrypt(private_path, label, encrypted_path, output_path):
    with open(private_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    digest = hashlib.sha256()
    with open(encrypted_path, "rb") as src, open(output_path, "wb") as out:
        version, point, chunk_size, size, count = HEADER.unpack(
            read_exactly(src, HEADER.size, "the header"))
        if version != 2 or chunk_size != CHUNK_SIZE:
            raise ValueError(f"version {version}, chunk size {chunk_size}")
        if count != (size + CHUNK_SIZE - 1) // CHUNK_SIZE:
            raise ValueError(f"{count} chunks for {size} bytes")
        ephemeral = ec.EllipticCurvePublicKey.from_encoded_point(
            ec.SECP256R1(), point)
        shared = key.exchange(ec.ECDH(), ephemeral)
        aes_key = HKDF(algorithm=hashes.SHA256(), length=32,
                       salt=bytes(32), info=label).derive(shared)
        aead = AESGCM(aes_key)
        for index in range(count):
            nonce = read_exactly(src, 12, f"chunk {index}")
            (sealed_length,) = struct.unpack(
                ">I", read_exactly(src, 4, f"chunk {index}"))
            plain_length = min(CHUNK_SIZE, size - index * CHUNK_SIZE)
            if sealed_length != plain_length + 16:
                raise ValueError(f"chunk {index}: sealed length "
                                 f"{sealed_length}")
            plain = aead.decrypt(
                nonce, read_exactly(src, sealed_length, f"chunk {index}"),
                None)
            digest.update(plain)
            out.write(plain)
        if src.read(1):
            raise ValueError("data after the last chunk")
    print(digest.hexdigest())


def main(args):
    if args[:1] == ["keygen"] and len(args) == 3:
        keygen(args[1], args[2])
    elif args[:1] == ["encrypt"] and len(args) == 5:
        encrypt(args[1], args[2].encode("ascii"), args[3], args[4])
    elif args[:1] == ["decrypt"] and len(args) == 5:
        decrypt(args[1], args[2].encode("ascii"), args[3], args[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Exception as err:  # any refusal is this program's failure
        print(f"backup_decryptor: {type(err).__name__}: {err}",
              file=sys.stderr)
        sys.exit(1)
