// Starts an installed player under its own virtual display and checks that it
// comes up whole: the page from the embedded assets, the embedded playlist
// service registering the device (its code on the first-start screen), and mpv
// found in the mpv/ folder beside the executable.
//
//   npx tsx packaging/check-installed.ts /usr/bin/veldra-player
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, startApp, startDisplay, type DesktopApp, type Display } from '../ui/e2e/harness';

async function main(executable: string): Promise<void> {
  let display: Display | undefined;
  let app: DesktopApp | undefined;
  try {
    display = await startDisplay();
    app = await startApp({ display, executable });
    const chip = await app.page.waitForSelector('[data-phase=empty] .chip', { timeout: 60000 });
    const code = (await chip.textContent())?.trim() ?? '';
    if (!/^VLD-[0-9A-Z]{6}$/.test(code)) throw new Error(`no device code on the first-start screen (saw "${code}")`);
    const mpv = await app.page.evaluate(() => (window as unknown as { veldraHost: { invoke<T>(n: string): Promise<T> } }).veldraHost.invoke<boolean>('mpv_available'));
    if (mpv !== true) throw new Error('the installed player does not find mpv beside its executable');
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.page.screenshot({ path: join(ARTIFACTS, 'product-package.png') });
    process.stdout.write(`installed player up: device ${code} registered with the embedded service, mpv available\n`);
  } finally {
    await app?.kill();
    await display?.close();
  }
}

main(process.argv[2] ?? '/usr/bin/veldra-player').catch((e) => {
  process.stderr.write(`check-installed: ${(e as Error).message}\n`);
  process.exit(1);
});
