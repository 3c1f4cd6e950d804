// SPDX-License-Identifier: Apache-2.0
// The dashboard's Activity tab in a real browser: this build installed
// into a temporary prefix with the LOCAL platform, served through a real
// xinetd on a loopback port, sent known traffic (static pages, missing
// pages, a made-up handler, database programs that answer, fail or do not
// exist), and the tab opened in Debian's headless Chromium at desktop and
// phone size: the chart and its figures table count exactly the requests
// the server answered, each failure folds out to the server's and the
// database program's log lines of its own request, and the page fits the
// phone. Saves screenshots into <build dir>/screenshots/.
//
// Run by ctest through run-browser-test.sh: CX_BUILD_DIR names the build
// directory, whose tests/browser/node_modules holds playwright-core.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
    buildDir, chromiumPath, cmake, horizontalOverflow, launchChromium, phone, run, screenshotDir, serverGaveUp,
    sourceDir, startOnFreePort, stopServer, xinetdConfig, xinetdPath,
} from './support.mjs';

const adminPassword = 'activity:Pass-4711';
const desktop = { width: 1280, height: 900 };
// The boxes that must stay inside the screen: the tab's panels too.
const boxes = '#wrapper, #header, #content, #footer, .panel, form';
// What the failing database program writes to standard error, with the
// request's reference after it.
const programComplaint = 'the order book is locked for';

function skipReason() {
    if (!fs.existsSync(chromiumPath))
        return `${chromiumPath} is not installed (scripts/run-tests.sh installs Debian's chromium)`;
    if (process.getuid() !== 0)
        return 'xinetd must run as root to start the service as user root';
    if (!fs.existsSync(xinetdPath))
        return `${xinetdPath} is not installed (scripts/run-tests.sh installs it)`;
    return null;
}
const skip = skipReason() || false;
if (skip)
    console.log(`browser test skipped: ${skip}`);

let tmpDir, prefix, port, baseURL, xinetd, browser;

// The requests the server has answered, by status class: the test's own
// and every one the browser received. The Activity tab must show exactly
// these.
const answered = { '2xx': 0, '3xx': 0, '4xx': 0, '5xx': 0 };
const failing = []; // { reference, pid } of each request the failing program answered
function countAnswer(status) {
    answered[`${Math.floor(status / 100)}xx`]++;
}
function answeredTotal() {
    return Object.values(answered).reduce((sum, count) => sum + count, 0);
}

function installedFile(relative) {
    return path.join(prefix, relative);
}

// One request on a connection of its own, which the client closes after
// the answer ("Connection: close").
function get(target, headers = {}) {
    return new Promise((resolve, reject) => {
        const request = http.get({ host: '127.0.0.1', port, path: target, headers, agent: false }, (response) => {
            let body = '';
            response.setEncoding('utf8');
            response.on('data', (chunk) => { body += chunk; });
            response.on('end', () => resolve({ status: response.statusCode, body }));
        });
        request.on('error', reject);
    });
}

// True once xinetd answers (each answer counted); false when it could not
// bind the port (it stays up and says so in its log).
async function xinetdAnswers(server) {
    const deadline = Date.now() + 60000;
    for (;;) {
        try {
            const { status } = await get('/embedded/screen.css');
            countAnswer(status);
            if (status === 200)
                return true;
        } catch {
            // not listening yet
        }
        if (serverGaveUp(server, path.join(tmpDir, 'xinetd-global.log')))
            return false;
        if (Date.now() > deadline)
            assert.fail(`xinetd did not answer on port ${port}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

function startXinetdOn(chosen) {
    port = chosen;
    baseURL = `http://127.0.0.1:${port}`;
    fs.rmSync(path.join(tmpDir, 'xinetd-global.log'), { force: true });
    return spawn(xinetdPath, ['-dontfork', '-f', xinetdConfig(prefix, port, tmpDir), '-filelog',
                              path.join(tmpDir, 'xinetd-global.log'), '-pidfile', path.join(tmpDir, 'xinetd.pid')],
                 { stdio: 'inherit' });
}

// The LOCAL platform as the Database tab leaves it, with three programs of
// the connector handler "dbc": one that answers, one that fails with a
// line on standard error, none for a missing one.
function setUpDatabase() {
    run('sh', [path.join(sourceDir, 'tests/support/local-handler.sh'), prefix]);
    const programs = installedFile('localdb/programs/dbc');
    fs.writeFileSync(path.join(programs, 'HELLO'), '#!/bin/sh\nprintf \'Content-type: text/plain\\n\\nhello\\n\'\n',
                     { mode: 0o755 });
    fs.writeFileSync(path.join(programs, 'FAIL'),
                     `#!/bin/sh\necho "${programComplaint} $CXDB_REQUEST_ID" >&2\nexit 3\n`, { mode: 0o755 });
}

// The known traffic, each answer checked and counted.
async function sendTraffic() {
    const cases = [
        { target: '/static/', status: 200, times: 6 },
        { target: '/dbc/HELLO', status: 200, times: 2 },
        { target: '/static/missing-page.html', status: 404, times: 3 },
        { target: '/made-up-handler/x', status: 404, times: 2 },
        { target: '/dbc/NOSUCH', status: 404, times: 1 },
        { target: '/dbc/FAIL', status: 500, times: 2 },
    ];
    for (const { target, status, times } of cases) {
        for (let n = 0; n < times; n++) {
            const response = await get(target);
            assert.equal(response.status, status, `${target}: ${response.body.slice(0, 500)}`);
            countAnswer(response.status);
            if (target === '/dbc/FAIL') {
                const reference = response.body.match(/Reference: <code>(\d+)<\/code>/)?.[1];
                assert.ok(reference, response.body);
                // The reference is the arrival's seconds, three digits of
                // milliseconds and the process id.
                failing.push({ reference, pid: reference.slice(13) });
            }
        }
    }
}

// Every request answered so far has its line in the access log (a process
// writes it as its request ends, which may come just after the answer).
async function accessLogComplete() {
    const log = installedFile('log/access.log');
    const deadline = Date.now() + 30000;
    let lines = 0;
    while (Date.now() < deadline) {
        lines = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').length - 1 : 0;
        if (lines >= answeredTotal())
            break;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(lines, answeredTotal(), 'the access log has a line per request answered');
}

// A browser context that sends the administrator's credentials with every
// request (so no 401 challenge adds to the figures), fetches everything
// from the server (routing turns the browser's cache off) and counts each
// answer.
async function openActivity(viewport) {
    const context = await browser.newContext({
        baseURL,
        viewport,
        extraHTTPHeaders: { Authorization: `Basic ${Buffer.from(`admin:${adminPassword}`).toString('base64')}` },
    });
    context.setDefaultTimeout(60000); // a hang guard: a busy machine may be slow
    await context.route('**/*', (route) => route.continue());
    const page = await context.newPage();
    const problems = [];
    page.on('console', (message) => {
        if (message.type() === 'error')
            problems.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`script: ${error.message}`));
    page.on('requestfailed', (request) => problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
    page.on('response', (response) => {
        countAnswer(response.status());
        if (response.status() >= 400)
            problems.push(`${response.status()}: ${response.url()}`);
    });
    return { context, page, problems };
}

// The requests chart's figures table summed over its rows, by column, and
// the same for the chart's bars (each bar's title ends in its value).
async function shownCounts(page) {
    return page.evaluate(() => {
        const table = [...document.querySelectorAll('.chart_figures table')]
            .find((t) => t.caption?.textContent === 'Requests by status class');
        const columns = [...table.querySelectorAll('thead th')].map((th) => th.textContent).slice(1);
        const figures = Object.fromEntries(columns.map((column) => [column, 0]));
        for (const row of table.querySelectorAll('tbody tr'))
            [...row.querySelectorAll('td')].forEach((cell, n) => { figures[columns[n]] += Number(cell.textContent); });
        const bars = Object.fromEntries(columns.map((column) => [column, 0]));
        const svg = table.closest('.panel').querySelector('.chart svg');
        for (const title of svg.querySelectorAll('rect > title')) {
            const match = title.textContent.match(/^\d\d:\d\d (\S+): (\d+)$/);
            if (match)
                bars[match[1]] += Number(match[2]);
        }
        const box = svg.getBoundingClientRect();
        return { figures, bars, rows: table.querySelectorAll('tbody tr').length, chartWidth: box.width };
    });
}

before(async () => {
    if (skip)
        return;
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'cxvoduzo-activity-'));
    fs.chmodSync(tmpDir, 0o755);
    prefix = path.join(tmpDir, 'install');
    run(cmake, ['--install', buildDir, '--prefix', prefix]);
    run(installedFile('bin/cxpasswd'), ['-b', prefix, '-s'], `${adminPassword}\n`);
    setUpDatabase();
    xinetd = (await startOnFreePort(startXinetdOn, xinetdAnswers)).server;
    await sendTraffic();
    fs.mkdirSync(screenshotDir, { recursive: true });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await stopServer(xinetd);
    if (tmpDir)
        fs.rmSync(tmpDir, { recursive: true, force: true });
});

test('the requests chart and its figures count every request answered, at desktop and phone size', { skip },
     async () => {
    for (const [name, viewport] of [['desktop', desktop], ['phone', phone]]) {
        await accessLogComplete();
        // The page counts what was logged before it; its own request and
        // what it loads come after.
        const expected = { ...answered };
        const { context, page, problems } = await openActivity(viewport);
        const response = await page.goto('/config?tab=activity', { waitUntil: 'networkidle' });
        assert.equal(response.status(), 200);
        assert.equal(await page.title(), 'Corvex Application Server: Activity');
        const shown = await shownCounts(page);
        assert.deepEqual(shown.figures, expected, `${name}: the figures table`);
        assert.deepEqual(shown.bars, expected, `${name}: the chart's bars`);
        assert.equal(shown.rows, 60, `${name}: a row per minute of the last hour`);
        assert.ok(shown.chartWidth > 0 && shown.chartWidth <= viewport.width, `${name}: chart ${shown.chartWidth} wide`);
        // The extended access log (shipped) gives the time chart.
        assert.equal(await page.locator('svg[aria-label="Response time (median and 95th percentile)"]').count(), 1);
        assert.deepEqual(await horizontalOverflow(page, boxes), { pageScrolls: false, out: [] }, name);
        await page.screenshot({ path: path.join(screenshotDir, `activity-${name}.png`), fullPage: true });
        assert.deepEqual(problems, [], name);
        await context.close();
    }
});

test('each failure folds out to the log lines of its own request', { skip }, async () => {
    await accessLogComplete();
    const { context, page, problems } = await openActivity(desktop);
    await page.goto('/config?tab=activity#failures', { waitUntil: 'networkidle' });
    // The two failed runs and the connector's 404, newest first; not the
    // static or made-up 404s.
    const listed = await page.$$eval('ol.failures li.failure', (items) => items.map((item) => ({
        status: item.querySelector('.failure_status').textContent,
        request: item.querySelector('.request_line').textContent,
    })));
    assert.deepEqual(listed, [
        { status: '500', request: 'GET /dbc/FAIL HTTP/1.1' },
        { status: '500', request: 'GET /dbc/FAIL HTTP/1.1' },
        { status: '404', request: 'GET /dbc/NOSUCH HTTP/1.1' },
    ]);
    for (const [n, { reference, pid }] of failing.entries()) {
        const item = page.locator('ol.failures li.failure', { hasText: `reference ${reference}` });
        assert.equal(await item.count(), 1, reference);
        const processLog = item.locator('pre.process_log');
        const programsLog = item.locator('pre.programs_log');
        assert.equal(await processLog.isVisible(), false, 'folded at first');
        await item.locator('details > summary').click();
        assert.equal(await item.locator('details').evaluate((details) => details.open), true);
        assert.equal(await processLog.isVisible(), true);
        assert.equal(await programsLog.isVisible(), true);
        // The server's lines of this process: its failed database attempts.
        const serverLines = (await processLog.textContent()).trimEnd().split('\n');
        assert.ok(serverLines.some((line) => /Database attempt 1 of \d+/.test(line)), serverLines.join('\n'));
        for (const line of serverLines)
            assert.match(line, new RegExp(`^[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d {2}Inst\\(${pid}\\) `), line);
        // The program's own complaint, of this request and no other.
        const programLines = (await programsLog.textContent()).trimEnd().split('\n');
        assert.ok(programLines.length >= 1);
        for (const line of programLines)
            assert.ok(line.endsWith(` dbc/FAIL - ${programComplaint} ${reference}`), line);
        if (n === 0) {
            await item.scrollIntoViewIfNeeded();
            await page.screenshot({ path: path.join(screenshotDir, 'activity-failure-open.png'), fullPage: true });
        }
    }
    // The missing program ran nothing: no programs.log lines of its own.
    const missing = page.locator('ol.failures li.failure', { hasText: 'GET /dbc/NOSUCH' });
    await missing.locator('details > summary').click();
    assert.equal(await missing.locator('pre.programs_log').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
});
