// SPDX-License-Identifier: Apache-2.0
// A strict HTTP/1.1 client for the e2e tests: Node's http module fetches
// each URL given, one after the other, over one kept connection (an agent
// with a single socket), and prints one line per answer:
//   STATUS TRANSFER-ENCODING REUSED-SOCKET BODY-AS-JSON
// Node's parser refuses malformed framing, so an answer it cannot read
// makes the script exit non-zero with the error.
import http from 'node:http';

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function fetch(url) {
    return new Promise((resolve, reject) => {
        const request = http.get(url, { agent }, (response) => {
            const parts = [];
            response.on('data', (part) => parts.push(part));
            response.on('end', () => resolve({
                status: response.statusCode,
                encoding: response.headers['transfer-encoding'] ?? '-',
                reused: request.reusedSocket,
                body: Buffer.concat(parts).toString('latin1'),
            }));
            response.on('error', reject);
        });
        request.on('error', reject);
    });
}

try {
    for (const url of process.argv.slice(2)) {
        const answer = await fetch(url);
        console.log(`${answer.status} ${answer.encoding} ${answer.reused} ${JSON.stringify(answer.body)}`);
    }
    agent.destroy();
} catch (error) {
    console.log(`error ${error.code ?? ''} ${error.message}`);
    process.exit(1);
}
