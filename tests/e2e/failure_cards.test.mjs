// Each kind of failure the apps view can meet, as the owner meets it in the real program: the
// card's button is pressed, the program fails for a real reason, and the card says what happened
// in the owner's language. One program per language, started with the system's language (LANG),
// against the HTTPS test server as the distribution server, with ZELBO POS installed in a private
// Wine prefix and a newer build offered ("Update") and ZELBO Office not installed ("Install");
// the server's answers change from row to row.
//
// Each row names its text's row in ui/src/state/failure_texts.json, which says the kind the page
// gives that text and whether trying again can help, and failure_texts.test.mjs makes the same
// text with the commands alone. Here the card must show that kind (data-kind), the catalogue's
// title, message and next step, "Try again" exactly when trying again can help, and under
// "Details" the very text the command itself fails with when it is called once more. A picture of
// each card is kept under test-artifacts/failures/.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { installedPos } from './wine_prefix.mjs';
import { ARTIFACTS_ROOT, handOver, launchApp, settle } from './harness.mjs';

const FAILURE_TEXTS = JSON.parse(fs.readFileSync(new URL('../../ui/src/state/failure_texts.json', import.meta.url), 'utf8'));
const catalogue = (code) => JSON.parse(fs.readFileSync(new URL(`../../ui/src/i18n/locales/${code}.json`, import.meta.url), 'utf8'));
const ARTIFACTS = path.join(ARTIFACTS_ROOT, 'failures');
const PUBLISHER = 'Quorvel E2E Publisher';
const MANIFEST = '/ZELBOPOS/.latest.json';
const OFFICE_MANIFEST = '/ZELBOOffice/.latest.json';
const KiB = 1024;

const LANGUAGES = [
  { lang: 'en', env: 'en_GB.UTF-8' },
  { lang: 'sl', env: 'sl_SI.UTF-8' },
];

// The two cards: what their button does and which command it calls.
const POS = { id: 'zelbopos', name: 'ZELBO POS', state: 'update', context: 'update', command: 'apps_update' };
const OFFICE = { id: 'zelbooffice', name: 'ZELBO Office', state: 'notInstalled', context: 'install', command: 'apps_install' };

const manifestFor = (url) => ({ body: JSON.stringify({ versionNumber: '1.4.2', versionLabel: '5121', platforms: { windows: { url } } }) });

// What differs between two attempts of one command and is not the failure: curl's own timing
// ("after 3 ms"), the private folder each download gets, and the free space read at that moment.
const sameAttempt = (text) => String(text)
  .replace(/ after \d+ ms/g, ' after N ms')
  .replace(/quorvel-download-[^/]+/g, 'quorvel-download-*')
  .replace(/\d+ are free$/, 'N are free');

const fill = (text, params) => text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));


describe('each kind of failure on the card whose button was pressed, in the real program', { timeout: 400000 }, () => {
  let work;
  let server;
  let cas;
  let bin;
  let wineRecord;
  const files = {};

  const serve = (routes) => server.routes({
    [MANIFEST]: manifestFor(server.url('/setup/ZELBOPOS-Setup.exe')),
    [OFFICE_MANIFEST]: manifestFor(server.url('/setup/ZELBOOffice-Setup.exe')),
    ...routes,
  });
  const installerAt = (route, installer) => ({
    [MANIFEST]: manifestFor(server.url(`/${route}/ZELBOPOS-Setup.exe`)),
    [`/${route}/ZELBOPOS-Setup.exe`]: installer,
  });

  // One real scenario of each kind the card can meet, and a second one of the kinds that come
  // about in two ways the owner may meet. ("other" cannot be reached from a card any more: an app
  // that went away after its update was offered is offered as an install, see below.)
  const ROWS = [
    {
      why: 'nothing listens at the installer\'s address',
      card: OFFICE, message: 'failure.network', picture: 'network',
      routes: () => ({ [OFFICE_MANIFEST]: manifestFor('https://127.0.0.1:9/ZELBOOffice-Setup.exe') }),
    },
    {
      why: 'the connection is reset in the middle of the installer',
      card: POS, message: 'failure.network', picture: 'network-reset',
      routes: () => installerAt('cut', { body_file: files.big, cut_after: 64 * KiB }),
    },
    {
      why: 'the installer is not found (404)',
      card: POS, message: 'failure.server', status: 404, picture: 'server',
      routes: () => installerAt('gone', { status: 404, body: 'gone' }),
    },
    {
      why: 'the manifest server is unavailable (503)',
      card: POS, message: 'failure.server', status: 503, picture: 'server-503',
      routes: () => ({ [MANIFEST]: { status: 503, body: 'later' } }),
    },
    {
      why: 'the installer carries no signature',
      card: POS, message: 'failure.blocked', picture: 'blocked',
      routes: () => installerAt('unsigned', { body_file: files.unsigned }),
    },
    {
      why: 'the installer is signed by a publisher not in installer_publishers',
      card: POS, message: 'failure.blocked', picture: 'blocked-publisher',
      routes: () => installerAt('foreign', { body_file: files.foreign }),
    },
    {
      why: 'the installer larger than the free disk space',
      card: OFFICE, message: 'failure.disk', picture: 'disk',
      routes: () => ({
        [OFFICE_MANIFEST]: manifestFor(server.url('/huge/ZELBOOffice-Setup.exe')),
        '/huge/ZELBOOffice-Setup.exe': { body_size: 1e15, hang_after_head: true },
      }),
    },
  ];

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-failure-cards-'));
    server = await startHttpsServer(path.join(work, 'server'));
    const signing = makeCodeSigning(work, PUBLISHER);
    const other = signing.addPublisher('Quorvel E2E Other Publisher');
    cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(signing.ca, 'utf8'));
    files.big = path.join(work, 'big.exe');
    fs.writeFileSync(files.big, Buffer.concat([tinyPe(1), crypto.randomBytes(255 * KiB)]));
    files.unsigned = path.join(work, 'unsigned.exe');
    fs.writeFileSync(files.unsigned, tinyPe(2));
    files.foreign = path.join(work, 'foreign.exe');
    fs.writeFileSync(path.join(work, 'foreign-raw.exe'), tinyPe(3));
    other(path.join(work, 'foreign-raw.exe'), files.foreign);
    // No row's installer may start: a `wine` first on PATH says so if one ever is.
    bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    wineRecord = path.join(work, 'wine-started.txt');
    fs.writeFileSync(path.join(bin, 'wine'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${wineRecord}'\n`, { mode: 0o755 });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  }, { timeout: 60000 });

  after(async () => {
    await server?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  for (const { lang, env } of LANGUAGES) {
    describe(`LANG=${env}`, () => {
      const texts = catalogue(lang);
      let app;
      let posDir;

      before(async () => {
        serve({});
        const prefix = path.join(work, `wine-${lang}`);
        posDir = installedPos(prefix);
        handOver(work);
        app = await launchApp({
          config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas, installer_publishers: [PUBLISHER] },
          env: { LANG: env, WINEPREFIX: prefix, PATH: `${bin}:${process.env.PATH}` },
        });
        await app.waitForWindowViewable({ timeout: 30000 });
        assert.equal(await app.page.evaluate(() => document.documentElement.lang), lang, app.diagnostics());
        await app.page.click('a.nav-link[href="#/apps"]');
        for (const card of [POS, OFFICE]) {
          await app.page.waitForSelector(`article[data-id="${card.id}"][data-state="${card.state}"] button.action:not([disabled])`,
            { timeout: 30000 });
        }
      }, { timeout: 90000 });

      after(async () => {
        await app?.stop();
      }, { timeout: 30000 });

      for (const row of ROWS) {
        const known = FAILURE_TEXTS.find((r) => r.why === row.why);
        const kind = known?.kind;
        test(`${row.why}: the ${row.card.name} card says "${kind}" in "${lang}"${known?.retry ? ' and offers to try again' : ''}`, async () => {
          assert.ok(known, `failure_texts.json has no row "${row.why}"`);
          const page = app.page;
          const card = `article[data-id="${row.card.id}"]`;
          serve(row.routes());
          // The notice an earlier row left on this card is marked, so that the one awaited is new.
          await page.$$eval(`${card} .failure`, (els) => els.forEach((el) => el.setAttribute('data-earlier', '')));
          {
            await page.click(`${card}[data-state="${row.card.state}"] button.action`);
            const notice = `${card} .failure:not([data-earlier])`;
            // The owner confirms what the dialog says will happen; a failure that comes before the
            // dialog (the release cannot be read) shows on the card at once.
            const first = await page.waitForSelector(`.dialog button.confirm, ${notice}`, { timeout: 30000 });
            if (await first.evaluate((el) => el.matches('.dialog button.confirm'))) await first.click();
            await page.waitForSelector(notice, { timeout: 30000 });
            const shown = await page.$eval(notice, (el) => {
              const text = (selector) => el.querySelector(selector)?.textContent.trim() ?? null;
              return {
                kind: el.dataset.kind,
                title: text('.failure-title'),
                message: text('.failure-message'),
                next: text('.failure-next'),
                retry: text('button.retry'),
                details: text('button.details-toggle'),
              };
            });
            assert.deepEqual(shown, {
              kind: known.kind,
              title: fill(texts[`failure.title.${row.card.context}`], { app: row.card.name }),
              message: fill(texts[row.message], { status: row.status ?? '' }),
              next: texts[`${row.message}.next`],
              retry: known.retry ? texts['failure.retry'] : null,
              details: texts['failure.details'],
            }, app.diagnostics());

            await page.click(`${notice} button.details-toggle`);
            const technical = await page.textContent(`${notice} pre.failure-technical`);
            await page.$eval(notice, (el) => el.scrollIntoView({ block: 'center' }));
            await page.screenshot({ path: path.join(ARTIFACTS, `${lang === 'en' ? '' : `${lang}-`}${row.picture}.png`) });

            // The command once more, called by itself: its text is the one under Details.
            const direct = await settle(page, 'invoke', row.card.command, { id: row.card.id });
            assert.equal(typeof direct.rejected, 'string', `the command did not fail: ${JSON.stringify(direct)}`);
            assert.match(direct.rejected, new RegExp(known.pattern), 'the command failed for another reason than the row\'s');
            assert.equal(sameAttempt(technical), sameAttempt(direct.rejected));
          }
          assert.equal(fs.existsSync(wineRecord), false, 'an installer was started');
        });
      }

      test(`an app removed after its update was offered is offered as an install, in "${lang}"`, async () => {
        const page = app.page;
        const away = `${posDir}.away`;
        fs.renameSync(posDir, away);
        try {
          await page.click(`article[data-id="zelbopos"][data-state="update"] button.action`);
          await page.waitForSelector('.dialog h2', { timeout: 30000 });
          assert.equal(await page.textContent('.dialog h2'), fill(texts['install.confirm.installTitle'], { app: 'ZELBO POS' }));
          await page.keyboard.press('Escape');
          await page.waitForSelector('.dialog', { state: 'detached' });
        } finally {
          fs.renameSync(away, posDir);
        }
      });
    });
  }
});
