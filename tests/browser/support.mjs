// SPDX-License-Identifier: Apache-2.0
// What the browser tests share: where the build and the tools are, running
// a command, a super-server started on a free loopback port, Chromium
// through playwright-core, and the check that a page fits its screen.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = path.resolve(process.env.CX_BUILD_DIR || path.join(sourceDir, 'build'));
export const cmake = process.env.CX_CMAKE_COMMAND || 'cmake';
export const chromiumPath = '/usr/bin/chromium';
export const xinetdPath = '/usr/sbin/xinetd';
export const screenshotDir = path.join(buildDir, 'screenshots');
export const phone = { width: 390, height: 844 };

export function run(command, args, input) {
    const result = spawnSync(command, args, { input, encoding: 'utf8' });
    assert.equal(result.status, 0, `${command} ${args.join(' ')} failed:\n${result.stdout}${result.stderr}`);
    return result.stdout;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// deploy/xinetd/cxvoduzo with the installation's paths (`prefix`), `port`
// on loopback only, root as the account, and xinetd's log in `tmpDir`;
// the file written there.
export function xinetdConfig(prefix, port, tmpDir) {
    let service = fs.readFileSync(path.join(sourceDir, 'deploy/xinetd/cxvoduzo'), 'utf8');
    service = service.replaceAll('/usr/local/cxvoduzo', prefix);
    service = service.replace(/(\n\s+port\s+=\s+)8080\n/, `$1${port}\n    bind            = 127.0.0.1\n`);
    service = service.replace(/(\n\s+(user|group)\s+=\s+)cxvoduzo(?=\n)/g, '$1root');
    service = service.replace(/(\n\s+log_type\s+=\s+).*\n/, `$1FILE ${path.join(tmpDir, 'xinetd.log')}\n`);
    assert.match(service, new RegExp(`port\\s+=\\s+${port}\\n`));
    const file = path.join(tmpDir, 'xinetd.conf');
    fs.writeFileSync(file, `defaults\n{\n}\n${service}`);
    return file;
}

// A super-server binds its port itself, so another process may take the
// port between its choice and the bind: then it starts again on another.
// `start(port)` starts one; `answers(server, port)` is true once it
// answers and false when it could not bind. The server and its port.
export async function startOnFreePort(start, answers) {
    for (let attempt = 0; attempt < 5; attempt++) {
        const port = await freePort();
        const server = start(port);
        if (await answers(server, port))
            return { server, port };
        await stopServer(server);
    }
    assert.fail('the super-server found no free port in 5 attempts');
}

export async function stopServer(server) {
    if (!server || server.exitCode !== null || server.signalCode !== null)
        return;
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill();
    await ended;
}

// True when xinetd, started with -filelog `globalLog`, gave up: it stays
// up and says so in its log. Also true once `server` ended.
export function serverGaveUp(server, globalLog) {
    return server.exitCode !== null || server.signalCode !== null ||
        (fs.existsSync(globalLog) && fs.readFileSync(globalLog, 'utf8').includes('failed to start'));
}

// Debian's Chromium, headless. Playwright gives every launch a fresh
// temporary profile of its own (it refuses --user-data-dir among the
// arguments).
export function launchChromium() {
    const { chromium } = createRequire(path.join(buildDir, 'tests/browser/'))('playwright-core');
    return chromium.launch({
        executablePath: chromiumPath,
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
}

// The page scrolls only downwards, and every element of `boxes` stays
// inside the screen.
export async function horizontalOverflow(page, boxes = '#wrapper, #header, #content, #footer, form') {
    return page.evaluate((selector) => {
        const width = document.documentElement.clientWidth;
        const out = [...document.querySelectorAll(selector)]
            .filter((element) => element.getBoundingClientRect().right > width + 0.5)
            .map((element) => element.id || element.className || element.tagName);
        return { pageScrolls: document.documentElement.scrollWidth > width, out };
    }, boxes);
}
