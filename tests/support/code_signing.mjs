// A code-signing test CA and one publisher below it, made now with openssl, for end-to-end tests
// that serve signed installers:
//
//   const signing = makeCodeSigning(dir);      // dir: a fresh folder
//   signing.sign('raw.exe', 'signed.exe');      // osslsigncode, SHA-256
//   const other = signing.addPublisher('Someone Else');  // another publisher below the same CA
//   ... trust signing.ca through tls_extra_ca_file ...
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function makeCodeSigning(dir, publisher = 'Quorvel E2E Publisher') {
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: 'ignore' });
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '30', '-subj', '/CN=Quorvel E2E Code CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', 'code-ca.key', '-out', 'code-ca.pem']);
  fs.writeFileSync(path.join(dir, 'signer.ext'),
    'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n');
  let publishers = 0;
  // A code-signing certificate for cn below the CA, and the function that signs with it.
  const addPublisher = (cn) => {
    const name = publishers === 0 ? 'signer' : `signer-${publishers}`;
    publishers += 1;
    run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${cn}`,
      '-keyout', `${name}.key`, '-out', `${name}.csr`]);
    run('openssl', ['x509', '-req', '-days', '30', '-in', `${name}.csr`, '-CA', 'code-ca.pem', '-CAkey', 'code-ca.key',
      '-CAcreateserial', '-extfile', 'signer.ext', '-out', `${name}.pem`]);
    return (input, output) => run('osslsigncode', ['sign', '-h', 'sha256', '-certs', `${name}.pem`, '-key', `${name}.key`,
      '-in', input, '-out', output]);
  };
  return { ca: path.join(dir, 'code-ca.pem'), sign: addPublisher(publisher), addPublisher };
}
