// Browser Print in the till's own WebKitGTK window under a private Xvfb: a cashier signed in, the
// receipt page with a paid order holding an Amharic item, and "Browser Print". The window opens no
// second window, so the page prints in place through a hidden frame with the Ethiopic face
// embedded; the window's test setting TILL_PRINT_TO_PDF sends that print into a PDF file, read
// back with poppler: the receipt's text, the embedded face, and the Amharic drawn in that face
// (its ink matches the face's glyphs, not the empty boxes of a font without them).
//
// The window's UI talks to the build's cloud address, 127.0.0.1:8787. As root the file starts
// itself again inside a network namespace of its own, where that port is private and nothing
// leaves; otherwise it runs here when the port is free.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { MENU, orderLine, paidOrder, startBackOffice } from './lib/backOffice.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { copyConfig, enrolledConfig } from './lib/enrolled.mjs';
import { addOnlineLink, leftoverNamespaces, Namespaces, namespaceSkipReason, runInside } from './lib/netnsLab.mjs';
import { ARTIFACTS_DIR, REPO_DIR, TILL_BINARY, until } from './lib/till.mjs';
import { connectWindowPage, freePort, remoteDebugEnv } from './lib/windowPage.mjs';
import { startWindowTill, startXvfb } from './lib/xvfb.mjs';

const ROLE = process.env.WINDOW_PRINTING_ROLE;
const PREFIX = 'twpr';
const CLOUD_PORT = 8787;
const SHIRO_AMHARIC = 'ሽሮ ተጋቢኖ';
const AMHARIC_WORD = 'ተጋቢኖ';
const USER = { name: 'cashier', secret: 'cashier123' };
const ETHIOPIC_FACE = path.join(REPO_DIR, 'ui/node_modules/@fontsource-variable/noto-sans-ethiopic/files/noto-sans-ethiopic-ethiopic-wght-normal.woff2');
// The system face a till may have (Debian's fonts-sil-abyssinica): what drew the Amharic before
// the receipt named the embedded face.
const SYSTEM_ETHIOPIC = '/usr/share/fonts/truetype/abyssinica/AbyssinicaSIL-Regular.ttf';
const TOOLS = ['pdftotext', 'pdffonts', 'pdftoppm', 'convert', 'compare'];
const DPI = 300;

const onPath = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer().once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

if (ROLE === 'inside') insideFlow();
else await outerTest();

async function outerTest() {
  const missing = onPath('Xvfb') ? null : 'Xvfb is not installed (scripts/setup installs xvfb)';
  const direct = namespaceSkipReason();
  const busy = !missing && direct && !(await portFree(CLOUD_PORT)) ? `port ${CLOUD_PORT} is in use and ${direct}` : null;
  const skip = missing ?? busy ?? (existsSync(TILL_BINARY) ? null : `${TILL_BINARY} is not built (make till)`);
  if (!skip && direct) return insideFlow();
  test('Browser Print in the till window prints the receipt into the test PDF with its Amharic drawn', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const ns = nets.add('till');
      addOnlineLink(nets, ns, 'wp0', '10.79.21');
      const { code, output } = await runInside(ns, fileURLToPath(import.meta.url), { WINDOW_PRINTING_ROLE: 'inside' });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

const tool = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// ImageMagick's normalised cross-correlation of two pictures of the same size (1: the same).
function similarity(a, b) {
  const r = spawnSync('compare', ['-metric', 'NCC', a, b, 'null:'], { encoding: 'utf8' });
  const value = Number.parseFloat(r.stderr);
  if (!Number.isFinite(value)) throw new Error(`compare ${a} ${b}: ${r.stderr}`);
  return value;
}

// The ink of a picture cut to its bounding box and scaled to one size, black on white.
const NORMAL = ['-colorspace', 'Gray', '-threshold', '50%', '-trim', '+repage', '-resize', '320x80!', '-threshold', '50%'];

function insideFlow() {
  describe('printing in the till window', () => {
    const cleanups = [];
    let work;
    let pdf;
    let cloud;
    let order;
    let till;
    let page;

    before(async () => {
      for (const t of TOOLS) assert.ok(onPath(t), `${t} is missing (scripts/setup installs poppler-utils and imagemagick)`);
      assert.ok(existsSync(ETHIOPIC_FACE), `${ETHIOPIC_FACE} is missing (npm ci in ui/)`);
      work = mkdtempSync(path.join(os.tmpdir(), 'window-printing-'));
      cleanups.push(() => rmSync(work, { recursive: true, force: true }));
      pdf = path.join(work, 'receipt.pdf');

      cloud = await startDevcloud({ env: { DEVCLOUD_PORT: String(CLOUD_PORT) } });
      cleanups.push(() => cloud.stop());
      const office = await startBackOffice(cloud);
      await office.setSetting('enable_cashier_receipt', true);
      // Shiro 150 and two Macchiato 90: 240, service charge 24.00, tax 15 % of 264 = 39.60.
      order = await office.putOrder(paidOrder(7, [orderLine(MENU.shiro, 1, { name: SHIRO_AMHARIC }), orderLine(MENU.macchiato, 2)]));
      // The cashier's shift is open already, so the window goes from sign-in to the cashier screens.
      await office.openShift();

      const browser = await launchChromium();
      let seed;
      try {
        seed = await enrolledConfig(browser, cloud, { cleanups });
      } finally {
        await browser.close();
      }
      const display = await startXvfb(cleanups);
      const port = await freePort();
      till = startWindowTill({
        binary: TILL_BINARY,
        display,
        configDir: copyConfig(seed, cleanups),
        runtimeDir: mkdtempSync(path.join(work, 'runtime-')),
        cleanups,
        env: { TILL_PRINT_TO_PDF: pdf, ...remoteDebugEnv(port) },
        limitMs: 180_000,
      });
      await till.signIn(USER);
      page = await connectWindowPage(port);
      cleanups.push(() => page.close());
    });

    after(async () => {
      if (till) await till.stop();
      for (const c of cleanups.splice(0).reverse()) await c();
    });

    test('"Browser Print" on the receipt page prints the receipt into the PDF, Amharic drawn in the embedded face', async () => {
      try {
        await browserPrint();
      } catch (e) {
        e.message += `\nthe window's log:\n${till.output().slice(-6000)}`;
        throw e;
      }
    });

    async function browserPrint() {
      await page.evaluate(`(() => { history.pushState(null, '', '/dashboard/cashier/receipt'); dispatchEvent(new PopStateEvent('popstate')); return true; })()`);
      await page.waitFor(`[...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'Cashier Receipt')`, 'the receipt page');
      // The button whose own line reads "Order #N" (its text runs on into the amount).
      const label = JSON.stringify(`Order #${order.order_number}`);
      await page.waitFor(
        `(() => {
          const list = document.querySelector('[aria-label="Paid orders"]');
          const button = list && [...list.querySelectorAll('button')].find((b) => [...b.querySelectorAll('*')].some((e) => e.textContent.trim() === ${label}));
          if (!button) return false;
          button.click();
          return true;
        })()`,
        `order #${order.order_number} in the list`,
      );
      const preview = `(document.querySelector('[data-testid="receipt-preview"]')?.textContent ?? '')`;
      await page.waitFor(`${preview}.includes(${JSON.stringify(SHIRO_AMHARIC)}) && ${preview}.includes('303.60 Birr')`, 'the preview of the order');
      await page.evaluate(
        `(() => { const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Browser Print'); b.click(); return true; })()`,
      );
      await until(() => till.output().includes(`print to PDF finished: ${pdf}`), 'the print into the PDF', 90_000);

      // The file printer writes the PDF after the dialog closed; it is whole once poppler reads it.
      const text = await until(() => {
        const r = spawnSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
        return r.status === 0 && r.stdout;
      }, 'a readable PDF');
      mkdirSync(ARTIFACTS_DIR, { recursive: true });
      copyFileSync(pdf, path.join(ARTIFACTS_DIR, 'window-printing-receipt.pdf'));
      // The receipt alone, not the page around its frame.
      for (const want of ['ሽሮ', AMHARIC_WORD, 'TOTAL:', '303.60 Birr', 'Cashier Signature']) assert.ok(text.includes(want), `"${want}" in the PDF:\n${text}`);
      assert.ok(!text.includes('Select Order'), `only the receipt printed:\n${text}`);

      // No system font was needed for the Amharic: the page's own faces drew it (the print path
      // embeds web fonts as unnamed Type 3 fonts, so the name cannot tell; the ink below does).
      const fonts = tool('pdffonts', [pdf]);
      const rows = fonts.split('\n').slice(2).filter((l) => l.trim());
      assert.ok(rows.length > 0 && rows.every((l) => /\byes\b/.test(l)), `every font is embedded:\n${fonts}`);
      assert.ok(!/Abyssinica/i.test(fonts), `no system fallback font for Amharic:\n${fonts}`);

      // The word's ink against the face's own glyphs and against empty boxes, one per letter.
      const bbox = tool('pdftotext', ['-bbox', pdf, '-']);
      const word = [...bbox.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].find((m) => m[5] === AMHARIC_WORD);
      assert.ok(word, `the word's place in the PDF:\n${bbox}`);
      const [x0, y0, x1, y1] = word.slice(1, 5).map((v) => (Number(v) * DPI) / 72);
      const pageFile = path.join(work, 'page');
      tool('pdftoppm', ['-r', String(DPI), '-f', '1', '-l', '1', '-gray', '-png', '-singlefile', pdf, pageFile]);
      copyFileSync(`${pageFile}.png`, path.join(ARTIFACTS_DIR, 'window-printing-receipt.png'));
      const printed = path.join(work, 'printed.png');
      const crop = `${Math.ceil(x1 - x0) + 4}x${Math.ceil(y1 - y0) + 4}+${Math.floor(x0) - 2}+${Math.floor(y0) - 2}`;
      tool('convert', [`${pageFile}.png`, '-crop', crop, '+repage', ...NORMAL, printed]);
      const drawn = (font, name) => {
        const file = path.join(work, `${name}.png`);
        tool('convert', ['-background', 'white', '-fill', 'black', '-font', font, '-pointsize', '100', `label:${AMHARIC_WORD}`, ...NORMAL, file]);
        return file;
      };
      const face = drawn(ETHIOPIC_FACE, 'face');
      const boxes = path.join(work, 'boxes.png');
      const letters = [...AMHARIC_WORD].length;
      const draw = Array.from({ length: letters }, (_, i) => `rectangle ${10 + i * 70},10 ${60 + i * 70},90`).join(' ');
      tool('convert', ['-size', `${letters * 70 + 10}x100`, 'xc:white', '-fill', 'none', '-stroke', 'black', '-strokewidth', '5', '-draw', draw, ...NORMAL, boxes]);
      const likeFace = similarity(printed, face);
      const likeBoxes = similarity(printed, boxes);
      assert.ok(likeFace > 0.6 && likeFace > likeBoxes + 0.2, `the printed word is the face's glyphs (${likeFace.toFixed(2)}), not boxes (${likeBoxes.toFixed(2)})`);
      if (existsSync(SYSTEM_ETHIOPIC)) {
        const likeSystem = similarity(printed, drawn(SYSTEM_ETHIOPIC, 'system'));
        assert.ok(likeFace > likeSystem + 0.2, `the embedded face drew it (${likeFace.toFixed(2)}), not the system's (${likeSystem.toFixed(2)})`);
      }
    }
  });
}
