// The independent XXTEA peer: reads JSON lines {key, data, ours} (hex) on stdin and answers each
// with {encrypted, decrypted_ours} (hex) from the xxtea-node package.
'use strict';
const xxtea = require('xxtea-node');
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const line of lines) {
  const c = JSON.parse(line);
  const key = Buffer.from(c.key, 'hex');
  const encrypted = xxtea.encrypt(Buffer.from(c.data, 'hex'), key);
  const decrypted = xxtea.decrypt(Buffer.from(c.ours, 'hex'), key);
  out.push(JSON.stringify({
    encrypted: Buffer.from(encrypted).toString('hex'),
    decrypted_ours: decrypted === null ? null : Buffer.from(decrypted).toString('hex'),
  }));
}
process.stdout.write(out.join('\n') + '\n');
