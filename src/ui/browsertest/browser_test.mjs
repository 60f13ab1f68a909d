// The browser interface in a real browser: the packaged chromium, headless,
// against the daemon that scripts/run starts on a temporary folder, through
// the small renderer kept beside this file (served in the daemon's origin by
// request interception). The browser trusts the daemon's anchor through an
// NSS database of its own; nothing ignores certificate errors.
//
//   node browser_test.mjs            (QK_BUILD_DIR: the build to run; ./build by default)
//
// Screenshots of the page after each stage go to QK_BROWSERTEST_OUT (the
// working directory by default).
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const build = process.env.QK_BUILD_DIR || path.join(root, 'build');
const out = process.env.QK_BROWSERTEST_OUT || process.cwd();
const machineTool = path.join(build, 'standins/platform-assistant/platform-machine');
const password = 'correct horse';
const user = os.userInfo();

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qk-browser-'));
const folder = path.join(work, 'run');
const machine = path.join(folder, 'machine');
const home = path.join(work, 'home');

let daemon = null;
let browser = null;
let stage = 'setup';

function step(name) {
  stage = name;
  console.log(`browser test: ${name}`);
}

// The notary's answer to a request without a CSR: the anchor and the URLs.
function askNotary() {
  return new Promise((resolve, reject) => {
    const c = net.connect(path.join(folder, 'notary'));
    let text = '';
    c.on('connect', () => c.write('{"csr":""}\n'));
    c.on('data', (d) => { text += d; });
    c.on('end', () => {
      try { resolve(JSON.parse(text)); } catch (e) { reject(e); }
    });
    c.on('error', reject);
  });
}

async function until(what, fn, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < deadline) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// The stand-in machine on which the invoking user has a password and PAM
// checks it, as the project's PAM tests set it up; scripts/run keeps both.
function prepareMachine() {
  fs.mkdirSync(folder, { mode: 0o700, recursive: true });
  execFileSync(machineTool, ['init', machine]);
  const digest = createHash('sha256').update(password).digest('hex');
  const accounts = [{
    name: user.username, uid: user.uid, gid: user.gid, home: user.homedir, groups: ['staff', 'admin'],
    environment: [], passwordSHA256: digest,
  }];
  execFileSync(machineTool, ['write', machine, 'accounts.json'], { input: JSON.stringify(accounts) });
  fs.writeFileSync(path.join(machine, 'pam.d/tarnwick'),
    `auth required pam_exec.so expose_authtok quiet ${path.join(machine, 'pam-check')}\n` +
    'account required pam_permit.so\n');
}

// The daemon binds a loopback port of its own choosing, at each start: a
// port found free here and handed to it could be taken by another process
// before it binds. Its origin is the one the notary names.
async function startDaemon() {
  const log = fs.openSync(path.join(work, 'daemon.log'), 'a');
  daemon = spawn('bash', [path.join(root, 'scripts/run'), folder], {
    env: { ...process.env, QK_BUILD_DIR: build },
    stdio: ['ignore', log, log],
  });
  daemon.exited = new Promise((resolve) => daemon.once('exit', (code, signal) => resolve({ code, signal })));
  const reply = await until('the notary', async () => {
    const r = await askNotary();
    return r.anchor && (r.url || []).length ? r : null;
  }, 300);
  const loopback = reply.url.find((u) => u.startsWith('https://[::1]:'));
  assert.ok(loopback, `notary URLs: ${JSON.stringify(reply.url)}`);
  reply.origin = new URL(loopback).origin;
  return reply;
}

async function stopDaemon() {
  if (!daemon) return null;
  daemon.kill('SIGTERM');
  const ended = await daemon.exited;
  daemon = null;
  return ended;
}

// A home whose NSS database trusts the anchor: the browser's own trust store.
function trustAnchor(anchor) {
  const db = path.join(home, '.pki/nssdb');
  fs.mkdirSync(db, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
  fs.writeFileSync(path.join(work, 'anchor.pem'), anchor);
  execFileSync('certutil', ['-A', '-d', `sql:${db}`, '-n', 'tarnwick', '-t', 'C,,', '-i',
    path.join(work, 'anchor.pem')]);
}

async function openPage(context, origin) {
  const html = fs.readFileSync(path.join(here, 'renderer.html'), 'utf8');
  await context.route(`${origin}/browser-test`, (r) => r.fulfill({ contentType: 'text/html', body: html }));
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.text().startsWith('event stream')) console.log(`page: ${m.text()}`); });
  await page.goto(`${origin}/browser-test`);
  // A change made before the page's event stream is open would never be
  // named to it: the daemon announces it to the streams it has then.
  await page.waitForFunction(() => window.qk?.state.streamOpen);
  return page;
}

// The packaged chromium, headless, with the home whose NSS database trusts
// the daemon (CI runs as root, where chromium needs --no-sandbox).
function launch() {
  return chromium.launch({
    executablePath: process.env.QK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
    env: { ...process.env, HOME: home },
  });
}

let shots = 0;
async function screenshot(page, name) {
  await page.screenshot({ path: path.join(out, `browser-${String(++shots).padStart(2, '0')}-${name}.png`), fullPage: true });
}

// Signs the page's session in through the PAM prompts: the user name shown
// as typed, the password hidden.
async function signIn(page) {
  await page.evaluate(() => window.qk.show('classic.authentication'));
  await page.waitForSelector('#authentication .message');
  assert.equal(await page.textContent('#authentication .message'), 'Authentication is required to make changes.');
  await page.click('#auth-action');
  await page.waitForSelector('#reply[type=text]');
  await page.fill('#reply', user.username);
  await page.click('#auth-action');
  await page.waitForSelector('#reply[type=password]');
  await page.fill('#reply', password);
  await page.click('#auth-action');
  await until('the landing on the event store', () => page.evaluate(() => window.qk.state.landed === '/event-store'));
  await page.evaluate(() => window.qk.show('classic.authentication'));
  await page.waitForFunction(() => document.querySelector('#authentication .message')?.textContent === 'Authenticated');
}

// The dates of the pending triggers, as the schedule API lists them.
async function pendingDates(page) {
  const listed = await page.evaluate(async () => {
    const r = await fetch('/api/scheduler/pending', { headers: { Accept: 'application/json' } });
    return { status: r.status, body: await r.text() };
  });
  assert.equal(listed.status, 200, listed.body);
  return (JSON.parse(listed.body).pending || []).map((q) => Date.parse(q.trigger.date));
}

async function rowNames(page) {
  return page.$$eval('#eventstore li .title', (all) => all.map((e) => e.textContent));
}

// The editors as the page last fetched them; one by its id.
async function editors(page) {
  return page.evaluate(() => window.qk.state.records['classic.editor'] || []);
}
async function editorOf(page, id) {
  return (await editors(page)).find((e) => e.id === id);
}
// The selector of an element in the editor's part of the page.
function inEditor(id, selector) {
  return `#editor .editor[data-id="${id}"] ${selector}`;
}

// Opens a new editor from the main window's menu and starts an empty event
// from its assistant; answers the editor's id.
async function newEditor(page) {
  const before = (await editors(page)).map((e) => e.id);
  await page.click('#mainwindow .menu button:text-is("New Event")');
  const id = await until('a new editor', async () => (await editors(page)).map((e) => e.id)
    .find((e) => !before.includes(e)));
  assert.equal((await editorOf(page, id)).window.title, 'Untitled');
  await page.locator(inEditor(id, 'button[title="Create an empty event"]')).first().click();
  await page.click(inEditor(id, 'button[title="Customise Name"]'));
  return id;
}

// Types into an editor's field as a person would, key by key, and leaves
// it: the change goes out through the items' shared submit form.
async function type(page, id, name, text) {
  const field = page.locator(inEditor(id, `input[data-name="${name}"]`));
  await field.click();
  await field.press('Control+A');
  await field.pressSequentially(text);
  await field.press('Tab');
}

// The item of an editor whose name is the given one, as last fetched.
async function itemNamed(page, id, name) {
  return ((await editorOf(page, id))?.items || []).find((i) => i.name === name);
}
function undoLists(editor) {
  const u = editor.window.undoables || {};
  return [(u.undoables || []).map((e) => e.id), (u.redoables || []).map((e) => e.id)];
}

async function main() {
  step('a daemon on a temporary folder');
  prepareMachine();
  const notary = await startDaemon();
  trustAnchor(notary.anchor);
  const origin = notary.origin;

  browser = await launch();
  const admin = await browser.newContext();
  const page = await openPage(admin, origin);

  step('sign in through the PAM prompts');
  await signIn(page);
  await screenshot(page, 'signed-in');

  step('New Event from the main window, filled in through the editor\'s items');
  await page.evaluate(() => Promise.all(['classic.mainwindow', 'classic.editor', 'classic.eventstore']
    .map((v) => window.qk.show(v))));
  const id = await newEditor(page);
  const ed = (selector) => inEditor(id, selector);
  await page.waitForSelector(ed('input[data-name="event.name"]'));
  await type(page, id, 'event.name', 'Nap');
  await until('the window named', async () => (await editorOf(page, id)).window.title === 'Nap');
  await page.locator(ed('.item[data-type="pop up"]'), { hasText: 'Add Trigger' })
    .locator('button:text-is("Once")').click();
  // The date comes an hour ahead, in the daemon's local time: five minutes
  // ahead is 55 minutes before it.
  const date = 'event.triggers[0].date:datetime';
  await page.waitForSelector(ed(`input[data-name="${date}"]`));
  const offered = await page.inputValue(ed(`input[data-name="${date}"]`));
  assert.match(offered, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  const typed = new Date(Date.parse(`${offered.replace(' ', 'T')}Z`) - 55 * 60e3).toISOString()
    .replace('T', ' ').replace(/\.\d+Z$/, '');
  await type(page, id, date, typed);
  await until('the date typed', async () => (await itemNamed(page, id, date))?.value === typed);
  // Its notification may be postponed: an option shown on asking for more.
  await page.click(ed('button[title="Show More Once Trigger"]'));
  await page.click(ed('button[title="Add Allow Postpone"]'));
  const postpone = 'event.triggers[0].notifyPostpone:bool';
  await page.check(ed(`input[type=checkbox][data-name="${postpone}"]`));
  await until('the trigger postponable', async () => (await itemNamed(page, id, postpone))?.checked === true);
  await page.locator(ed('.item[data-type="pop up"]'), { hasText: 'Add Action' })
    .locator('button:text-is("Sleep")').click();
  const slept = async () => ((await editorOf(page, id))?.items || []).some((i) => i.text === 'Sleep Action');
  await until('the sleep action', slept);
  await screenshot(page, 'editor');

  step('undo and redo an edit in the editor');
  const [undone] = undoLists(await editorOf(page, id));
  await page.locator(ed('.undo button')).last().click();
  // The last edit alone: the trigger keeps its postpone option.
  await until('the action undone', async () => !(await slept()) &&
    undoLists(await editorOf(page, id))[1].length === 1 && (await itemNamed(page, id, postpone))?.checked === true);
  await page.locator(ed('.redo button')).last().click();
  await until('the action again', async () => (await slept()) &&
    undoLists(await editorOf(page, id))[1].length === 0);
  assert.equal(undoLists(await editorOf(page, id))[0].length, undone.length);

  step('Save');
  await page.click(ed('.menu button:text-is("Save")'));
  await until('the event saved', async () => {
    const w = (await editorOf(page, id)).window;
    return !w.unsavedChanges && w.subtitle === 'from the schedule';
  });
  assert.equal((await page.$$(ed('.menu button:text-is("Save")'))).length, 0);
  await page.evaluate(() => window.qk.show('classic.items'));
  await until('the event in "/"', () => page.evaluate(() =>
    (window.qk.state.records['classic.items']?.items || []).some((r) => r.name === 'Nap')));
  const row = await page.evaluate(() => window.qk.state.records['classic.items'].items.find((r) => r.name === 'Nap'));
  // Described by its action and the date typed (to the minute).
  assert.match(row.description, /sleep/i);
  assert.ok(row.description.includes(typed.slice(0, 16)), row.description);
  const icon = await page.evaluate(async (src) => {
    const r = await fetch(src);
    const bytes = new Uint8Array(await r.arrayBuffer());
    return { status: r.status, type: r.headers.get('Content-Type'), magic: Array.from(bytes.slice(1, 4)) };
  }, row.icon);
  assert.equal(icon.status, 200);
  assert.match(icon.type, /^image\/png(;|$)/);
  assert.deepEqual(icon.magic, [0x50, 0x4e, 0x47]);
  const pending = await pendingDates(page);
  assert.equal(pending.length, 1, `pending: ${pending}`);
  const due = pending[0];
  // Typed as an hour ahead less 55 minutes: due within five minutes.
  assert.ok(due > Date.now() && due <= Date.now() + 300e3, `due ${new Date(due).toISOString()}`);
  await screenshot(page, 'saved');

  step('the status menu postpones the notification, the notification delays the trigger');
  // Told from thirty minutes ahead, the event due in five notifies now.
  await page.evaluate(() => window.qk.show('classic.notifyperiod'));
  await page.waitForSelector('#notifyperiod li button');
  await page.click('#notifyperiod li[data-seconds="1800"] button');
  await until('the period chosen', () => page.evaluate(() =>
    (window.qk.state.records['classic.notifyperiod'] || []).some((p) => p.selected && p.form.inputs.some(
      (i) => i.name === 'seconds' && i.value === '1800'))));
  // Anyone may postpone a notification: a client that never signed in.
  const guest = await openPage(await browser.newContext(), origin);
  await guest.evaluate(() => window.qk.show('classic.statusitems'));
  await guest.waitForSelector('#statusitems .entry button:text-is("10 minutes")');
  await screenshot(guest, 'status-menu');
  await guest.click('#statusitems .entry button:text-is("10 minutes")');
  await until('the trigger postponed ten minutes', async () =>
    (await pendingDates(page)).includes(due + 600e3));
  await guest.context().close();
  await page.evaluate(() => window.qk.show('classic.notifying'));
  await page.waitForSelector('#notifying li button:text-is("Delay 10 minutes")');
  const notified = await page.evaluate(() => window.qk.state.records['classic.notifying'][0]);
  assert.equal(notified.title, 'Nap');
  assert.match(notified.subtitle, /^Performing soon, \d\d:\d\d:\d\d\.$/);
  await until('the notification of the postponed trigger', () => page.evaluate((at) =>
    Date.parse(window.qk.state.records['classic.notifying']?.[0]?.due) === at, due + 600e3));
  await page.click('#notifying li button:text-is("Delay 10 minutes")');
  await until('the trigger ten minutes later again', async () =>
    (await pendingDates(page)).includes(due + 1200e3));
  await screenshot(page, 'delayed');

  step('rename in the list, undo and redo');
  await page.fill('#eventstore li .name', 'Siesta');
  await page.click('#eventstore li button');
  await until('the new name', async () => (await rowNames(page)).includes('Siesta'));
  // The newest entries of the main window's undo and redo lists; the list
  // of events shows what they did.
  await page.locator('#mainwindow .undo button').last().click();
  await until('the old name back', async () => (await rowNames(page)).includes('Nap'));
  await page.locator('#mainwindow .redo button').last().click();
  await until('the new name again', async () => (await rowNames(page)).includes('Siesta'));
  await screenshot(page, 'renamed');

  step('a file of random bytes is refused');
  const names = await rowNames(page);
  const refused = await page.evaluate(async () => {
    const bytes = crypto.getRandomValues(new Uint8Array(512));
    return window.qk.post({ id: 'classic.importschedule', inputs: [] }, 'classic.eventstore',
      [['schedule', new Blob([bytes]), 'noise.qk-schedule'], ['replace existing', 'true']]);
  });
  assert.ok(refused.status >= 400, `random bytes: ${refused.status}`);
  assert.match(await page.textContent('#failure'), /^4\d\d|^5\d\d/);
  assert.deepEqual(await rowNames(page), names);
  // The same bytes as the editor's event: refused, the editor as it was.
  const kept = JSON.stringify(await page.evaluate(() => window.qk.fetchView('classic.editor')));
  const upload = await page.evaluate(async (editor) => {
    const bytes = crypto.getRandomValues(new Uint8Array(512));
    return window.qk.post({ inputs: [{ name: '+request', value: 'classic.editorsetevent' },
      { name: '_id', value: editor }] }, 'classic.editor', [['event', new Blob([bytes]), 'noise.json']]);
  }, id);
  assert.ok(upload.status >= 400, `random bytes as the event: ${upload.status}`);
  assert.match(await page.textContent('#failure'), /^[45]\d\d \/editor$/);
  assert.equal(JSON.stringify(await page.evaluate(() => window.qk.fetchView('classic.editor'))), kept);
  await screenshot(page, 'refused');

  step('a second editor, its name unsaved, one edit undone, its window placed');
  const draft = await newEditor(page);
  await page.waitForSelector(inEditor(draft, 'input[data-name="event.name"]'));
  await type(page, draft, 'event.name', 'Draft');
  await until('the draft named', async () => (await editorOf(page, draft)).window.title === 'Draft');
  await type(page, draft, 'event.name', 'Draft two');
  await until('the draft renamed', async () => (await editorOf(page, draft)).window.title === 'Draft two');
  await page.locator(inEditor(draft, '.undo button')).last().click();
  await until('the rename undone', async () => {
    const w = (await editorOf(page, draft)).window;
    return w.title === 'Draft' && undoLists(await editorOf(page, draft))[1].length === 1;
  });
  await page.evaluate((editor) => window.qk.placeEditor(editor), draft);
  await until('the window placed', async () => (await editorOf(page, draft)).window.state?.windowWidth > 0);
  const left = await page.evaluate(() => window.qk.fetchView('classic.editor'));
  const mainLeft = undoLists({ window: await page.evaluate(() => window.qk.fetchView('classic.mainwindow')) });
  assert.ok(mainLeft[0].length > 0, 'the main window\'s undo list');
  const leftDraft = left.find((e) => e.id === draft);
  assert.ok(leftDraft.window.unsavedChanges);
  assert.ok(undoLists(leftDraft)[0].length >= 3, JSON.stringify(undoLists(leftDraft)));
  await screenshot(page, 'draft');

  step('nothing slept');
  const effects = fs.readFileSync(path.join(machine, 'journal.jsonl'), 'utf8').split('\n').filter(Boolean)
    .map((line) => JSON.parse(line).effect).filter(Boolean);
  assert.ok(!effects.includes('sleep'), `the stand-in slept: ${effects}`);

  step('the user state outlives a restart');
  await admin.close();
  await browser.close();
  browser = null;
  const ended = await stopDaemon();
  assert.equal(ended.code, 0, `daemon exit: ${JSON.stringify(ended)}`);
  const states = path.join(folder, 'classic-ui');
  assert.equal(fs.statSync(states).mode & 0o777, 0o700);
  const file = createHash('sha256').update(String(user.uid)).digest('hex') + '.json.gz';
  assert.equal(fs.statSync(path.join(states, file)).mode & 0o777, 0o600);

  // Started again, the signed-in user finds the main window's undo and redo
  // lists as they were: the newest undo entry is the rename.
  const restarted = await startDaemon();
  browser = await launch();
  const again = await openPage(await browser.newContext(), restarted.origin);
  await signIn(again);
  await again.evaluate(() => Promise.all(['classic.eventstore', 'classic.mainwindow']
    .map((v) => window.qk.show(v))));
  await until('the list', async () => (await rowNames(again)).includes('Siesta'));
  assert.deepEqual(undoLists({ window: await again.evaluate(() => window.qk.state.records['classic.mainwindow']) }),
    mainLeft);
  await again.locator('#mainwindow .undo button').last().click();
  await until('the name before the rename', async () => (await rowNames(again)).includes('Nap'));
  // Both editors are back as they were left, the draft with its unsaved
  // name, its undo and redo lists and its window's place.
  const back = await again.evaluate(() => window.qk.show('classic.editor'));
  assert.deepEqual(back.map((e) => e.id), left.map((e) => e.id));
  assert.equal(JSON.stringify(back.find((e) => e.id === draft)), JSON.stringify(leftDraft));
  assert.equal(await again.inputValue(inEditor(draft, 'input[data-name="event.name"]')), 'Draft');
  await again.locator(inEditor(draft, '.redo button')).last().click();
  await until('the draft\'s redo after the restart', async () =>
    (await editorOf(again, draft)).window.title === 'Draft two');
  await screenshot(again, 'restarted');

  console.log('browser test: 1 passed, 0 failed');
}

main().catch(async (e) => {
  console.error(`browser test: failed at "${stage}": ${e.stack || e}`);
  process.exitCode = 1;
}).finally(async () => {
  if (browser) await browser.close().catch(() => {});
  await stopDaemon().catch(() => {});
  if (!process.exitCode) fs.rmSync(work, { recursive: true, force: true });
  else console.error(`browser test: kept ${work} (daemon.log)`);
});
