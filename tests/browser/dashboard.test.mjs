// SPDX-License-Identifier: Apache-2.0
// The administration dashboard in a real browser: this build installed
// into a temporary prefix, served through a real super-server on a
// loopback port (xinetd when root, else systemd-socket-activate), and
// driven in Debian's headless Chromium through playwright-core. Saves a
// screenshot of every tab into <build dir>/screenshots/.
//
// Run by ctest through run-browser-test.sh: CX_BUILD_DIR names the build
// directory, whose tests/browser/node_modules holds playwright-core.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
    buildDir, chromiumPath, cmake, horizontalOverflow, launchChromium, phone, run, screenshotDir, serverGaveUp,
    sourceDir, startOnFreePort, stopServer, xinetdConfig, xinetdPath,
} from './support.mjs';

const activatorPath = '/usr/bin/systemd-socket-activate';

// In the order of the work, as the navigation shows them.
const tabs = [
    { tab: 'status', title: 'Status' },
    { tab: 'database', title: 'Database' },
    { tab: 'apps', title: 'Applications' },
    { tab: 'activity', title: 'Activity' },
    { tab: 'security', title: 'Security' },
    { tab: 'docs', title: 'Documentation' },
];

const initialPassword = 'first:Pass-0815';
// A blank travels as "+" in a form body; it must arrive as a blank.
const newPassword = 'n3w pass:word';

function skipReason() {
    if (!fs.existsSync(chromiumPath))
        return `${chromiumPath} is not installed (scripts/run-tests.sh installs Debian's chromium)`;
    if (process.getuid() === 0 && fs.existsSync(xinetdPath))
        return null;
    if (fs.existsSync(activatorPath))
        return null;
    return 'no super-server: needs xinetd (as root) or systemd-socket-activate';
}
const skip = skipReason() || false;
if (skip)
    console.log(`browser test skipped: ${skip}`);

let tmpDir, prefix, baseURL, superServer, browser;
let password = initialPassword;

function installedFile(relative) {
    return path.join(prefix, relative);
}

function startSuperServer(port) {
    fs.rmSync(path.join(tmpDir, 'xinetd-global.log'), { force: true });
    if (process.getuid() === 0 && fs.existsSync(xinetdPath)) {
        return spawn(xinetdPath, ['-dontfork', '-f', xinetdConfig(prefix, port, tmpDir), '-filelog',
                                  path.join(tmpDir, 'xinetd-global.log'), '-pidfile', path.join(tmpDir, 'xinetd.pid')],
                     { stdio: 'inherit' });
    }
    const unit = fs.readFileSync(path.join(sourceDir, 'deploy/systemd/cxvoduzo@.service'), 'utf8');
    const exec = unit.match(/\nExecStart=(.*)\n/)[1].replaceAll('/usr/local/cxvoduzo', prefix);
    return spawn(activatorPath, ['--accept', '--inetd', `--listen=127.0.0.1:${port}`, ...exec.split(/\s+/)],
                 { stdio: ['ignore', 'inherit', 'inherit'] });
}

// True once the super-server answers; false when it could not bind the
// port (systemd-socket-activate ends, xinetd stays up and says so in its
// log).
async function superServerAnswers(server, port) {
    const globalLog = path.join(tmpDir, 'xinetd-global.log');
    const deadline = Date.now() + 60000;
    for (;;) {
        try {
            const response = await fetch(`http://127.0.0.1:${port}/embedded/screen.css`);
            if (response.status === 200)
                return true;
        } catch {
            // not listening yet
        }
        if (serverGaveUp(server, globalLog))
            return false;
        if (Date.now() > deadline)
            assert.fail(`the super-server did not answer on port ${port}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

async function startListeningSuperServer() {
    const started = await startOnFreePort(startSuperServer, superServerAnswers);
    baseURL = `http://127.0.0.1:${started.port}`;
    return started.server;
}

// A page that records what went wrong while it loaded: console errors,
// script errors, failed or refused requests, and the dialogs it opened.
async function openPage(credentials) {
    const context = await browser.newContext({
        baseURL,
        viewport: { width: 1280, height: 900 },
        httpCredentials: credentials,
    });
    context.setDefaultTimeout(60000); // a hang guard: a busy machine may be slow
    const page = await context.newPage();
    const problems = [];
    const dialogs = [];
    const posts = [];
    page.on('console', (message) => {
        // Chromium asks every site for /favicon.ico; the dashboard has none.
        if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico'))
            problems.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`script: ${error.message}`));
    // A request the browser abandons because the page moves on (the
    // working note's image while a form is sent) is no fault; a request
    // the server or the network failed is.
    page.on('requestfailed', (request) => {
        if (request.failure()?.errorText !== 'net::ERR_ABORTED')
            problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`);
    });
    page.on('response', (response) => {
        if (response.status() >= 400 && !response.url().startsWith(`${baseURL}/config`))
            problems.push(`${response.status()}: ${response.url()}`);
    });
    page.on('request', (request) => {
        if (request.method() === 'POST')
            posts.push(request.postData());
    });
    page.on('dialog', (dialog) => {
        dialogs.push(dialog.message());
        dialog.dismiss();
    });
    return { context, page, problems, dialogs, posts };
}

function admin() {
    return { username: 'admin', password };
}

// Every image the page shows, as <img> or as a CSS background, loads and
// decodes to a picture with a width.
async function brokenImages(page) {
    return page.evaluate(async () => {
        const urls = new Set([...document.images].map((image) => image.src));
        for (const element of document.querySelectorAll('*')) {
            for (const match of getComputedStyle(element).backgroundImage.matchAll(/url\("?([^")]+)"?\)/g))
                urls.add(match[1]);
        }
        const broken = [];
        for (const url of urls) {
            const image = new Image();
            image.src = url;
            try {
                await image.decode();
            } catch {
                // reported below
            }
            if (!(image.naturalWidth > 0))
                broken.push(url);
        }
        return { checked: [...urls], broken };
    });
}

// Runs what sends a form, and waits until the page it answers with loaded.
async function submitForm(page, action) {
    const answered = page.waitForResponse((response) => response.request().method() === 'POST');
    const loaded = page.waitForEvent('load');
    await action();
    assert.equal((await answered).status(), 200);
    await loaded;
}

before(async () => {
    if (skip)
        return;
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'cxvoduzo-browser-'));
    prefix = path.join(tmpDir, 'install');
    run(cmake, ['--install', buildDir, '--prefix', prefix]);
    run(installedFile('bin/cxpasswd'), ['-b', prefix, '-s'], `${initialPassword}\n`);
    superServer = await startListeningSuperServer();
    fs.mkdirSync(screenshotDir, { recursive: true });
    browser = await launchChromium();
});

after(async () => {
    await browser?.close();
    await stopServer(superServer);
    if (tmpDir)
        fs.rmSync(tmpDir, { recursive: true, force: true });
});

test('the dashboard asks for the administrator before it shows anything', { skip }, async () => {
    for (const credentials of [undefined, { username: 'admin', password: 'wrong' }]) {
        const { context, page } = await openPage(credentials);
        // Without credentials to offer, Chromium ends the navigation with
        // an error once it has seen the 401.
        const [response] = await Promise.all([
            page.waitForResponse((r) => new URL(r.url()).pathname === '/config'),
            page.goto('/config?tab=status').catch(() => null),
        ]);
        assert.equal(response.status(), 401);
        assert.match(response.headers()['www-authenticate'] ?? '', /^Basic /);
        assert.doesNotMatch(await response.text(), /Server Version/);
        await context.close();
    }
});

test('every tab renders with its title, active tab, style sheets and images', { skip }, async () => {
    const { context, page, problems } = await openPage(admin());
    for (const { tab, title } of tabs) {
        const stylesheets = [];
        const collect = (response) => {
            if (response.request().resourceType() === 'stylesheet')
                stylesheets.push(new URL(response.url()).pathname);
        };
        page.on('response', collect);
        const response = await page.goto(`/config?tab=${tab}`);
        page.off('response', collect);
        assert.equal(response.status(), 200, tab);
        assert.match(response.headers()['content-type'], /^text\/html; charset=UTF-8/i, tab);
        assert.equal(await page.title(), `Corvex Application Server: ${title}`);
        const active = await page.$$eval('#nav a.active', (links) => links.map((link) => link.getAttribute('href')));
        assert.deepEqual(active, [`/config?tab=${tab}`]);
        // The tabs from left to right in the order of the work.
        const shown = await page.$$eval('#nav a', (links) => links.map((link) => {
            const box = link.getBoundingClientRect();
            return { href: link.getAttribute('href'), left: box.left, top: box.top };
        }));
        shown.sort((a, b) => a.top - b.top || a.left - b.left);
        assert.deepEqual(shown.map((link) => link.href), tabs.map(({ tab }) => `/config?tab=${tab}`), tab);
        assert.deepEqual(stylesheets.sort(), ['/embedded/reset.css', '/embedded/screen.css'], tab);
        // Rules only screen.css has: the centred page and the orange heading word.
        assert.equal(await page.$eval('#wrapper', (e) => getComputedStyle(e).maxWidth), '1080px', tab);
        assert.equal(await page.$eval('h1.main_heading strong', (e) => getComputedStyle(e).color),
                     'rgb(207, 110, 1)', tab);
        assert.equal(await page.$eval('#logo img', (image) => image.complete && image.naturalWidth > 0), true, tab);
        const images = await brokenImages(page);
        assert.deepEqual(images.broken, [], tab);
        assert.ok(images.checked.some((url) => url.endsWith('/embedded/menu-tab.gif')), tab);
        // Each tab's handler replaces every tag of its page.
        assert.doesNotMatch(await page.content(), /\[[A-Z_]+\]/, `${tab}: a tag was left standing`);
        await page.screenshot({ path: path.join(screenshotDir, `${tab}.png`), fullPage: true });
    }

    // A fresh installation has no database yet: the status lights say so,
    // each with its own light image; nothing chosen yet is no problem.
    await page.goto('/config?tab=status');
    const lights = await page.$$eval('table.status_table td.green, table.status_table td.yellow, table.status_table td.red',
        (cells) => cells.map((cell) => [cell.className, getComputedStyle(cell).backgroundImage]));
    assert.deepEqual(lights.map(([color]) => color), ['yellow', 'green', 'yellow', 'yellow']);
    for (const [color, image] of lights)
        assert.match(image, new RegExp(`/embedded/${color}\\.png`));
    // The shipped configuration has no setting that its handler's module
    // does not read; the row stands in Server Information, without a light.
    assert.equal(await page.$eval('table.status_table tr:has(th:text-is("Configuration Warnings:")) td',
                                  (cell) => `${cell.className}|${cell.textContent}`), '|None');
    assert.deepEqual(problems, []);
    await context.close();
});

test('choosing the LOCAL platform shows its parameters and saving configures it', { skip }, async () => {
    const { context, page, problems } = await openPage(admin());
    await page.goto('/config?tab=database');
    assert.equal(await page.$eval('#dbtype', (select) => select.value), '');
    assert.equal(await page.locator('#database_setup').count(), 0);

    const before = fs.readFileSync(installedFile('config/dbc_database.conf'), 'utf8');
    await submitForm(page, () => page.selectOption('#dbtype', 'LOCAL'));
    // Choosing only shows the platform's form.
    assert.equal(fs.readFileSync(installedFile('config/dbc_database.conf'), 'utf8'), before);
    assert.equal(await page.$eval('#dbtype', (select) => select.value), 'LOCAL');
    // The parameter form of install/core/LOCAL/dbconfig.html, filled in by
    // the server; the installation form below it shows once it is saved.
    const fragment = fs.readFileSync(path.join(sourceDir, 'install/core/LOCAL/dbconfig.html'), 'utf8')
        .split('</form>')[0];
    const fields = [...fragment.matchAll(/<input type="text" id="(\w+)"/g)].map((match) => match[1]);
    assert.ok(fields.includes('dbbinary') && fields.includes('dbacctpath'), fields.join());
    for (const field of fields)
        assert.equal(await page.locator(`#${field}`).isVisible(), true, field);
    assert.doesNotMatch(await page.content(), /\[[A-Z_]+\]/, 'a tag was left standing');
    assert.equal(await page.inputValue('#dbfails'), '3');
    // The segment size that runs when the file leaves it out.
    assert.equal(await page.inputValue('#maxrequest'), '1024');
    assert.equal(await page.locator('#install_dashboard').isVisible(), false);

    // With no platform configured before, saving asks for no confirmation.
    // The program must exist: the defaults name /usr/local/cxvoduzo.
    await page.fill('#dbbinary', installedFile('bin/cxlocaldb'));
    await submitForm(page, () => page.click('#database_setup input[type=submit]'));
    assert.equal((await page.textContent('div.status.green')).trim(), 'Thank you, your changes have been saved.');
    assert.equal(await page.locator('#install_dashboard').isVisible(), true);
    // The saved platform offers its installation whenever the tab opens.
    await page.goto('/config?tab=database');
    assert.equal(await page.locator('#install_dashboard').isVisible(), true);
    assert.equal(await page.locator('#install_dashboard input[type=submit]').getAttribute('value'),
                 'Install Dashboard Software');
    const written = fs.readFileSync(installedFile('config/dbc_database.conf'), 'utf8');
    assert.match(written, /^\[dbc\]\n {2}dbType {7}= "LOCAL"\n/m);
    assert.ok(written.includes(`  dbBinary     = "${await page.inputValue('#dbbinary')}"\n`), written);
    await page.screenshot({ path: path.join(screenshotDir, 'database-local.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
});

test('the password form refuses empty and unequal entries without sending them', { skip }, async () => {
    const passwordFile = installedFile('config/admin_password.conf');
    const unchanged = fs.readFileSync(passwordFile);
    const { context, page, problems, dialogs, posts } = await openPage(admin());
    await page.goto('/config?tab=security');
    // The rule of the server's check stands with the field, in its row:
    // right under it, where the form puts a field's help.
    const rule = page.locator('#pass1_rule');
    assert.equal(await rule.textContent(), 'The password must be at least 12 characters long, and at most 256 bytes long.');
    assert.equal(await rule.isVisible(), true);
    assert.equal(await rule.evaluate((span) => span.closest('.form_row').querySelector('input').id), 'pass1');
    const [fieldBox, ruleBox] = [await page.locator('#pass1').boundingBox(), await rule.boundingBox()];
    assert.ok(Math.abs(ruleBox.x - fieldBox.x) < 1 && ruleBox.y >= fieldBox.y + fieldBox.height &&
              ruleBox.y < fieldBox.y + fieldBox.height + 20, JSON.stringify({ fieldBox, ruleBox }));
    // Each message shows in the page beside the field's label, and the
    // field is marked.
    const cases = [
        ['', '', 'pass1', 'Admin Password: Please fill out both fields!'],
        ['only-one', '', 'pass2', 'Confirm Password: Please fill out both fields!'],
        ['', 'only-one', 'pass1', 'Admin Password: Please fill out both fields!'],
        ['secret-one', 'secret-two', 'pass2', 'Confirm Password: Your passwords do not match!'],
    ];
    for (const [first, second, field, message] of cases) {
        await page.fill('#pass1', first);
        await page.fill('#pass2', second);
        await page.click('#admin_password input[type=submit]');
        assert.deepEqual(await page.$$eval('div.field_errors li', (items) => items.map((item) => item.textContent)),
                         [message]);
        assert.deepEqual(await page.$$eval('.field_error', (fields) => fields.map((f) => f.name)), [field]);
    }
    // A submission would have started by now; give it a moment to show.
    await page.waitForTimeout(500);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(posts, []);
    assert.deepEqual(fs.readFileSync(passwordFile), unchanged);
    // No answer of the server's: its panel stands in the header.
    assert.equal(await page.locator('#header div.status').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
});

test('a changed password takes over from the old one', { skip }, async () => {
    const passwordFile = installedFile('config/admin_password.conf');
    const { context, page, problems, dialogs, posts } = await openPage(admin());
    await page.goto('/config?tab=security');
    await page.fill('#pass1', newPassword);
    await page.fill('#pass2', newPassword);
    await submitForm(page, () => page.click('#admin_password input[type=submit]'));
    assert.equal((await page.textContent('div.status.green')).trim(), 'Thank you, your password has been updated.');
    assert.deepEqual(dialogs, []);
    assert.equal(posts.length, 1);
    assert.match(posts[0], /(^|&)pass1=n3w\+pass%3Aword(&|$)/);
    const stored = fs.readFileSync(passwordFile, 'utf8');
    assert.match(stored, /\n\s*AuthPassword\s*=\s*"\$[^"]+"\n/, 'a crypt(3) hash is stored');
    assert.ok(!stored.includes('n3w'), 'the password itself is not stored');
    await page.screenshot({ path: path.join(screenshotDir, 'security-saved.png'), fullPage: true });
    assert.deepEqual(problems, []);
    // The browser still offers the old password. Six requests at once go
    // on the connections it kept from the pages before the change (at most
    // six to one server), one each: none of them lets the old password in.
    const statuses = await page.evaluate(() => Promise.all(Array.from({ length: 6 }, () =>
        fetch('/config?tab=status', { cache: 'no-store' }).then((response) => response.status))));
    assert.deepEqual(statuses, Array(6).fill(401));
    await context.close();

    const old = await openPage(admin());
    assert.equal((await old.page.goto('/config')).status(), 401);
    await old.context.close();

    password = newPassword;
    const fresh = await openPage(admin());
    assert.equal((await fresh.page.goto('/config')).status(), 200);
    assert.equal(await fresh.page.title(), 'Corvex Application Server: Status');
    await fresh.context.close();
});

// The LOCAL platform is configured by now (the test above saved it).
test('choosing another platform writes nothing; saving it asks for confirmation in the page', { skip }, async () => {
    const settingsFile = installedFile('config/dbc_database.conf');
    const configured = fs.readFileSync(settingsFile, 'utf8');
    assert.match(configured, /dbType {7}= "LOCAL"/);
    const { context, page, problems, dialogs } = await openPage(admin());
    await page.goto('/config?tab=database');
    await submitForm(page, () => page.selectOption('#dbtype', 'UNIVERSE'));
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), configured);
    assert.equal(await page.inputValue('#dbbinary'), '/usr/uv/bin/uv');
    assert.equal(await page.locator('div.switch_note').isVisible(), true);
    // Not saved: nothing to install into yet.
    assert.equal(await page.locator('#install_dashboard').isVisible(), false);
    // The program of the defaults is not on this machine: one that is.
    await page.fill('#dbbinary', installedFile('bin/cxlocaldb'));

    await submitForm(page, () => page.click('#database_setup input[type=submit]'));
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), configured);
    assert.equal(await page.locator('#confirm_switch').isVisible(), true);
    await page.screenshot({ path: path.join(screenshotDir, 'database-confirm-switch.png'), fullPage: true });

    // Cancel keeps the platform that runs.
    await page.click('#confirm_switch a');
    await page.waitForURL(/tab=database$/);
    assert.equal(await page.$eval('#dbtype', (select) => select.value), 'LOCAL');
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), configured);

    // The confirmation switches.
    await submitForm(page, () => page.selectOption('#dbtype', 'UNIVERSE'));
    await page.fill('#dbbinary', installedFile('bin/cxlocaldb'));
    await submitForm(page, () => page.click('#database_setup input[type=submit]'));
    try {
        await submitForm(page, () => page.click('#confirm_switch button'));
        assert.equal((await page.textContent('div.status.green')).trim(), 'Thank you, your changes have been saved.');
        assert.match(fs.readFileSync(settingsFile, 'utf8'), /dbType {7}= "UNIVERSE"/);
    } finally {
        fs.writeFileSync(settingsFile, configured);
    }
    assert.deepEqual(dialogs, []);
    assert.deepEqual(problems, []);
    await context.close();
});

test('saving reports every failed field in the page and marks it', { skip }, async () => {
    const settingsFile = installedFile('config/dbc_database.conf');
    const configured = fs.readFileSync(settingsFile, 'utf8');
    const { context, page, problems, dialogs } = await openPage(admin());
    await page.goto('/config?tab=database');
    await page.fill('#dbbinary', '');
    await page.fill('#dbfails', '0');
    await page.fill('#maxrequest', '99999');
    await submitForm(page, () => page.click('#database_setup input[type=submit]'));
    // Each message after its field's label, which it does not repeat.
    assert.deepEqual(await page.$$eval('div.field_errors li', (items) => items.map((item) => item.textContent)), [
        'Database Program: (Required parameter dbBinary for platform LOCAL is missing.)',
        'DB Retrys: (Invalid entry, this parameter must be between 1 and 999.)',
        'Segment Size: (Invalid entry, this parameter must be between 128 and 8192.)',
    ]);
    assert.deepEqual(await page.$$eval('#database_setup .field_error', (fields) => fields.map((f) => f.id)),
                     ['dbbinary', 'dbfails', 'maxrequest']);
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), configured);
    // Beside refused entries there is nothing to install.
    assert.equal(await page.locator('#install_dashboard').isVisible(), false);

    // What would make every request fail, all at once in the form's order;
    // what was typed comes back as it was.
    await page.fill('#dbbinary', '/nonexistent/cxlocaldb');
    await page.fill('#dbacctpath', 'localdb');
    await page.fill('#dbenvvars', 'TERM=vt100,LANG');
    await page.fill('#dbfails', 'abc');
    await page.fill('#maxrequest', '2048');
    await submitForm(page, () => page.click('#database_setup input[type=submit]'));
    assert.deepEqual(await page.$$eval('div.field_errors li', (items) => items.map((item) => item.textContent)), [
        'Database Program: (the database program could not be found: /nonexistent/cxlocaldb)',
        'Account Directory: (the account directory must be a full path on the server, starting with "/": localdb)',
        'Environment: (the environment entry "LANG" is not a name, "=" and a value)',
        'DB Retrys: (Invalid entry, this parameter must be a number between 1 and 999.)',
    ]);
    assert.deepEqual(await page.$$eval('#database_setup [aria-invalid=true]', (fields) => fields.map((f) => f.id)),
                     ['dbbinary', 'dbacctpath', 'dbenvvars', 'dbfails']);
    assert.equal(await page.inputValue('#dbfails'), 'abc');
    assert.equal(await page.inputValue('#dbacctpath'), 'localdb');
    assert.equal(fs.readFileSync(settingsFile, 'utf8'), configured);
    await page.screenshot({ path: path.join(screenshotDir, 'database-field-errors.png'), fullPage: true });
    assert.deepEqual(dialogs, []);
    assert.deepEqual(problems, []);
    await context.close();
});

test('on a phone every tab fits the screen\'s width', { skip }, async () => {
    const context = await browser.newContext({
        baseURL,
        viewport: { width: 390, height: 844 },
        isMobile: true,
        hasTouch: true,
        deviceScaleFactor: 2,
        httpCredentials: admin(),
    });
    context.setDefaultTimeout(60000);
    const page = await context.newPage();
    for (const { tab } of tabs) {
        await page.goto(`/config?tab=${tab}`);
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= 390, `${tab}: the page is ${width} pixels wide`);
        await page.screenshot({ path: path.join(screenshotDir, `${tab}-phone.png`), fullPage: true });
    }
    // The page names its icon, so that no request goes to /favicon.ico.
    const icon = await page.$eval('link[rel=icon]', (link) => link.href);
    assert.equal(new URL(icon).pathname, '/embedded/favicon.png');
    const response = await page.request.get(icon);
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'image/png');
    await context.close();
});

// The System Health rows as the page shows them: label, light, word,
// reason and the link beside it.
async function healthRows(page) {
    return page.$$eval('table.status_table', (tables) => [...tables[0].rows].map((row) => {
        const cell = row.querySelector('td');
        return {
            label: row.querySelector('th').textContent,
            light: cell.className,
            word: cell.firstChild.textContent.trim(),
            reason: cell.querySelector('.reason')?.textContent ?? '',
            link: cell.querySelector('a')?.getAttribute('href') ?? '',
        };
    }));
}

async function nextSteps(page) {
    return page.$eval('#next_steps', (steps) => ({
        links: [...steps.querySelectorAll('a')].map((link) => link.getAttribute('href')),
        text: steps.textContent.trim(),
    }));
}

test('each status light says what it means and why, and the next steps are what is left to do', { skip }, async () => {
    const dbcFile = installedFile('config/dbc_database.conf');
    const saved = fs.readFileSync(dbcFile);
    const { context, page, problems } = await openPage(admin());
    const fresh = fs.readFileSync(path.join(sourceDir, 'install/config/dbc_database.conf'), 'utf8');
    const missing = '/nonexistent/<b>cxlocaldb</b>';
    const notConfigured = { light: 'yellow', word: 'Not set up', reason: 'the database is not configured yet',
                            link: '/config?tab=database' };
    // System Status shows the first row that is not "Ok", in its colour.
    const cases = [
        { what: 'a fresh installation', settings: fresh, reason: 'no database platform has been chosen',
          database: 'yellow', databaseWord: 'Not set up' },
        { what: 'a missing database program', settings: `[dbc]\ndbType = "LOCAL"\ndbBinary = "${missing}"\n`,
          reason: `the database program could not be found: ${missing}`, database: 'red', databaseWord: 'Problem' },
    ];
    // The next page comes on a connection the browser kept from the page
    // before (Chromium reuses an idle one): the file changed in between,
    // and the page shows the change.
    try {
        for (const c of cases) {
            fs.writeFileSync(dbcFile, c.settings);
            await page.goto('/config?tab=status');
            const problem = { reason: c.reason, link: '/config?tab=database' };
            assert.deepEqual(await healthRows(page), [
                { label: 'System Status:', light: c.database, word: c.databaseWord, ...problem },
                { label: 'Server Installed:', light: 'green', word: 'Ok', reason: '', link: '' },
                { label: 'Database Configured:', light: c.database, word: c.databaseWord, ...problem },
                { label: 'CX Software Installed and Operational:', ...notConfigured },
            ], c.what);
            // The password is set: what is left is the database and the applications.
            assert.deepEqual((await nextSteps(page)).links, ['/config?tab=database', '/config?tab=apps'], c.what);
            assert.equal(await page.locator('table.status_table b').count(), 0, `${c.what}: markup from a file`);
        }
        await page.screenshot({ path: path.join(screenshotDir, 'status-problem.png'), fullPage: true });
    } finally {
        // The tests after this one start from the configured platform.
        fs.writeFileSync(dbcFile, saved);
    }
    assert.deepEqual(problems, []);
    await context.close();
});

// Clicks the button twice in one go, as a double click does, and looks at
// the page before it is left: the button is disabled and a note says that
// the server is working. Then waits for the answer; one request went out.
async function sendOnceWhileWorking(page, posts, button) {
    const before = posts.length;
    const answered = page.waitForResponse((response) => response.request().method() === 'POST');
    const loaded = page.waitForEvent('load');
    const state = await page.evaluate((selector) => {
        const clicked = document.querySelector(selector);
        clicked.click();
        clicked.click();
        const note = document.querySelector('.working');
        return { disabled: clicked.disabled, note: note?.textContent, shown: note?.offsetParent != null };
    }, button);
    assert.deepEqual(state, { disabled: true, note: 'Working\u2026 please wait.', shown: true }, button);
    assert.equal((await answered).status(), 200);
    await loaded;
    assert.equal(posts.length - before, 1, `${button}: one request`);
}

test('saving and installing: the buttons wait for their request, the results open at their end with the outcome first',
     { skip }, async () => {
    const { context, page, problems, posts } = await openPage(admin());
    await page.goto('/config?tab=database');
    await submitForm(page, () => page.selectOption('#dbtype', 'LOCAL'));
    await page.fill('#dbbinary', installedFile('bin/cxlocaldb'));
    await page.fill('#dbacctpath', path.join(tmpDir, 'localdb'));
    await sendOnceWhileWorking(page, posts, '#database_setup input[type=submit]');
    await sendOnceWhileWorking(page, posts, '#install_dashboard input[type=submit]');

    await page.goto('/config?tab=apps');
    await page.fill('#package', installedFile('packages/cxdemo.pkg'));
    await sendOnceWhileWorking(page, posts, '#install_app input[type=submit]');
    assert.equal(await page.textContent('div.results h3 + p.outcome.green'),
                 'The package was installed: Demo Order List, version 1.0');
    const box = await page.$eval('div.results div.code_wrapper', (wrapper) => {
        const last = [...wrapper.querySelectorAll('b')].pop();
        const shown = wrapper.getBoundingClientRect();
        const line = last.getBoundingClientRect();
        return {
            overflows: wrapper.scrollHeight > wrapper.clientHeight,
            lastLine: last.textContent,
            lastLineShown: line.top >= shown.top && line.bottom <= shown.bottom,
        };
    });
    assert.deepEqual(box, { overflows: true, lastLine: 'Package Installation is Complete!', lastLineShown: true });
    await page.screenshot({ path: path.join(screenshotDir, 'apps-installed.png'), fullPage: true });

    // Everything is set up now: the status tab says so, and lists the
    // application as the apps tab does.
    await page.goto('/config?tab=status');
    const rows = await healthRows(page);
    assert.deepEqual(rows.map((row) => [row.light, row.word, row.reason]), Array(4).fill(['green', 'Ok', '']));
    assert.deepEqual(await page.$$eval('table.status_table table.data_table tr',
                                       (trs) => trs.map((tr) => [...tr.children].map((cell) => cell.textContent))),
                     [['Application Name', 'Version', 'Handler'], ['Demo Order List', '1.0', 'demo']]);
    assert.deepEqual(await nextSteps(page),
                     { links: [], text: 'Nothing is left to do: the server is set up and has its applications.' });
    await page.screenshot({ path: path.join(screenshotDir, 'status-ready.png'), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
});

// The demo order list, installed once the dashboard's own tests are done:
// the LOCAL platform saved with this installation's paths (as the Database
// tab saves it), its account set up, and the package installed the way the
// Applications tab installs it.
let demoReady = false;
function installDemo() {
    if (demoReady)
        return;
    const account = installedFile('localdb');
    fs.writeFileSync(installedFile('config/dbc_database.conf'),
                     '[dbc]\n  dbType       = "LOCAL"\n  dbCommand    = ""[DBBINARY]" -a "[DBACCTPATH]" "[DBCMDLINE]""\n' +
                     `  dbBinary     = "${installedFile('bin/cxlocaldb')}"\n  dbAcctPath   = "${account}"\n` +
                     '  dbRequired   = "dbBinary,dbAcctPath"\n  cTypeIsStart = "true"\n');
    run(installedFile('bin/cxlocaldb'), ['-a', account, 'CXAPPS.SETUP']);
    run(installedFile('bin/cxvoduzo'),
        ['unarchive', '-i', installedFile('packages/cxdemo.pkg'), '-p', installedFile('docroot')]);
    const installer = run(installedFile('bin/cxlocaldb'),
                          ['-a', account, `CXAPPS.INSTALLER ${installedFile('docroot/demo/CX-PACKAGE')}`]);
    assert.match(installer, /\nApplication Install Complete\n/);
    fs.copyFileSync(installedFile('docroot/demo/demo.conf'), installedFile('config/demo.conf'));
    fs.appendFileSync(installedFile('cx_voduzo.conf'), '\n%include_config "demo.conf"\n');
    demoReady = true;
}

// Until the page's late requests (its icon, background images) are done,
// which the next navigation would otherwise cut off.
const settled = { waitUntil: 'networkidle' };

test('the demo takes an order in any script and finds it in any letter case', { skip }, async () => {
    installDemo();
    const { context, page, problems } = await openPage();
    await page.setViewportSize(phone);
    await page.goto('/demo/NEW', settled);
    // 80 characters that are 160 bytes, and letters beyond ASCII.
    const order = { customer: 'Zo\u00eb \u00c5ngstr\u00f6m', item: '\u0436'.repeat(80), quantity: '2' };
    for (const [field, value] of Object.entries(order))
        await page.fill(`#${field}`, value);
    await Promise.all([page.waitForURL(/\/demo\/ORDERS\?added=\d+$/, settled), page.click('input[type=submit]')]);
    assert.match(await page.textContent('div.status.green'), /^ Order \d+ was added\.$/);

    await page.fill('input[name=q]', 'ZO\u00cb \u00e5NGSTR\u00d6M');
    await Promise.all([page.waitForURL(/\/demo\/ORDERS\?q=/, settled), page.click('form.search input[type=submit]')]);
    const rows = await page.$$eval('table.data_table tbody tr', (trs) =>
        trs.map((tr) => [...tr.cells].slice(1, 4).map((cell) => cell.textContent)));
    assert.deepEqual(rows, [[order.customer, order.item, order.quantity]]);
    assert.deepEqual(await horizontalOverflow(page), { pageScrolls: false, out: [] });
    assert.deepEqual(problems, []);
    await context.close();
});

test('the demo fits a phone and a desktop screen and names its icon', { skip }, async () => {
    installDemo();
    const { context, page, problems } = await openPage();
    for (const [name, viewport] of [['desktop', { width: 1280, height: 900 }], ['phone', phone]]) {
        await page.setViewportSize(viewport);
        for (const target of ['/demo/', '/demo/NEW']) {
            assert.equal((await page.goto(target, settled)).status(), 200, target);
            assert.deepEqual(await horizontalOverflow(page), { pageScrolls: false, out: [] }, `${name} ${target}`);
        }
        await page.goto('/demo/', settled);
        // A table wider than the screen scrolls inside its card.
        const table = await page.$eval('table.data_table', (element) => {
            const box = element.parentElement;
            return { scrolls: getComputedStyle(box).overflowX, right: box.getBoundingClientRect().right };
        });
        assert.equal(table.scrolls, 'auto', name);
        assert.ok(table.right <= viewport.width, `${name}: the table's card ends at ${table.right}`);
        await page.screenshot({ path: path.join(screenshotDir, `demo-${name}.png`), fullPage: true });
    }
    assert.equal(await page.$eval('meta[name=viewport]', (meta) => meta.content),
                 'width=device-width, initial-scale=1');
    // Its icon is a built-in image, so no visit asks for /favicon.ico.
    const icon = await page.$eval('link[rel=icon]', (link) => link.href);
    assert.equal(icon, `${baseURL}/embedded/cx-logo.png`);
    assert.equal(await page.evaluate(async (url) => {
        const image = new Image();
        image.src = url;
        await image.decode();
        return image.naturalWidth > 0;
    }, icon), true);
    assert.deepEqual(problems, []);
    await context.close();
});

// ---- error pages for visitors and the welcome page ------------------------

// A missing page and a server failure as a visitor sees them on a phone:
// the dashboard's style sheet, no sideways scrolling, the reference; the
// 5xx page tells nothing of the failure itself.
test('an error page fits a phone in the dashboard\'s style and shows the reference', { skip }, async () => {
    const { context, page, problems } = await openPage();
    await page.setViewportSize(phone);
    const cases = [
        { target: '/static/no-such-page.html', status: 404, heading: 'Page not found' },
        { target: '/nohandler/x', status: 404, heading: 'Page not found' },
    ];
    for (const { target, status, heading } of cases) {
        problems.length = 0;
        const response = await page.goto(target, settled);
        assert.equal(response.status(), status, target);
        assert.equal((await page.textContent('h1.main_heading')).trim(), heading, target);
        assert.match(await page.textContent('p.reference'), /^Reference: \d{14,24}$/, target);
        assert.equal(await page.$eval('meta[name=viewport]', (meta) => meta.content),
                     'width=device-width, initial-scale=1');
        // The dashboard's style sheet applies: its #wrapper and status panel.
        const styled = await page.evaluate(() => ({
            sheet: [...document.styleSheets].some((sheet) => (sheet.href || '').endsWith('/embedded/screen.css')
                                                   && sheet.cssRules.length > 0),
            panel: getComputedStyle(document.querySelector('div.status')).borderTopStyle,
        }));
        assert.deepEqual(styled, { sheet: true, panel: 'solid' }, target);
        assert.deepEqual(await horizontalOverflow(page), { pageScrolls: false, out: [] }, target);
        assert.deepEqual((await brokenImages(page)).broken, [], target);
        // The page's own status is expected; anything else it loads must load.
        const own = `console: Failed to load resource: the server responded with a status of ${status}`;
        assert.deepEqual(problems.filter((problem) => !problem.includes(target) && !problem.startsWith(own)), [],
                         target);
        await page.screenshot({ path: path.join(screenshotDir, `error-${status}-phone.png`), fullPage: true });
    }
    await context.close();
});

// The welcome page names the built-in icon: a visit asks nothing of
// /favicon.ico, so it logs no error.
test('the welcome page names its icon', { skip }, async () => {
    const { context, page, problems } = await openPage();
    const asked = [];
    page.on('request', (request) => asked.push(new URL(request.url()).pathname));
    assert.equal((await page.goto('/', settled)).status(), 200);
    const icon = await page.$eval('link[rel=icon]', (link) => link.href);
    assert.equal(new URL(icon).pathname, '/embedded/favicon.png');
    assert.equal((await page.request.get(icon)).status(), 200);
    assert.ok(!asked.includes('/favicon.ico'), asked.join(' '));
    assert.deepEqual(problems, []);
    await context.close();
});

// The access log's lines from byte `from` on: each request's path and the
// process that served it (the reference ends with the process id, after
// ten digits of seconds and three of milliseconds).
function servedSince(from) {
    const text = fs.readFileSync(installedFile('log/access.log'), 'utf8').slice(from);
    return text.split('\n').filter((line) => line !== '').map((line) => {
        const fields = line.split(' ');
        return { path: fields[6], pid: fields[fields.length - 1].slice(13) };
    });
}

// One view of the Status page with all its assets, in a fresh browser (no
// cache, no open connection): the requests it made and the distinct
// processes that served them.
async function viewStatusPage() {
    const from = fs.statSync(installedFile('log/access.log')).size;
    const { context, page, problems } = await openPage(admin());
    let answered = 0;
    page.on('requestfinished', () => answered++);
    assert.equal((await page.goto('/config?tab=status', settled)).status(), 200);
    await context.close();
    // A line is written once its answer is out: wait for the last ones.
    let served = servedSince(from);
    for (let waited = 0; served.length < answered && waited < 100; waited++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        served = servedSince(from);
    }
    assert.deepEqual(problems, []);
    assert.ok(served.length >= answered, `${served.length} access-log lines for ${answered} requests`);
    return { requests: served.length, processes: new Set(served.map(({ pid }) => pid)).size };
}

// A browser sends a page's assets on the connections it already opened:
// with KeepAlive on, a view costs a few processes (a browser opens at
// most 6 connections to one server), not one per request.
test('one Status page view with its assets starts few processes with KeepAlive on', { skip }, async () => {
    const configFile = installedFile('cx_voduzo.conf');
    const shipped = fs.readFileSync(configFile, 'utf8');
    assert.match(shipped, /^KeepAlive\s*=\s*on$/m);
    let closed;
    try {
        fs.writeFileSync(configFile, shipped.replace(/^KeepAlive\s*=\s*on$/m, 'KeepAlive = off'));
        closed = await viewStatusPage();
    } finally {
        fs.writeFileSync(configFile, shipped);
    }
    const kept = await viewStatusPage();
    console.log(`Status page view: ${closed.requests} requests by ${closed.processes} processes with KeepAlive off, ` +
                `${kept.requests} requests by ${kept.processes} processes with KeepAlive on`);
    for (const view of [closed, kept])
        assert.ok(view.requests > 6, `the view made only ${view.requests} requests`);
    assert.equal(closed.processes, closed.requests);
    assert.ok(kept.processes <= 6, `${kept.processes} processes for ${kept.requests} requests`);
});
