// In-window zap time of two builds of the desktop app measured side by side in
// one run, for a change to the stream runner: the app is started in turn from
// each executable (old, new, new, old, … so that a drift of the machine's load
// weighs on both alike), each session zapping live HLS (2-second segments) and
// live MPEG-TS through the player screen as player.ts does. Prints both medians
// per stream kind, the ratio new / old, and `uptime` before and after.
//
//   VELDRA_ZAP_OLD=build/host/veldra-player-e2e-old npx tsx bench/playback/zap-compare.ts
//
// VELDRA_ZAP_NEW: the new executable (default: the test executable of build/);
// VELDRA_ZAP_ROUNDS: pairs of sessions (default 3); VELDRA_ZAP_COUNT: zaps of
// each kind per session after one warm-up zap (default 10).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { TEST_PLAYER, startApp, startDisplay } from '../../ui/e2e/harness';
import { GROUPS, ZAP_HLS, ZAP_TS, playerM3u } from '../../ui/e2e/player-kit';
import { seedDesktopPlaylist } from '../../ui/e2e/seed';
import { fmt, median, spread, verbose, zapTimes } from './zap';

const count = (name: string, fallback: number) => {
  const n = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${name} must be a positive whole number`);
  return n;
};

async function main() {
  const oldPlayer = process.env.VELDRA_ZAP_OLD;
  if (!oldPlayer) throw new Error('VELDRA_ZAP_OLD must name the old executable');
  const builds = { old: oldPlayer, new: process.env.VELDRA_ZAP_NEW ?? TEST_PLAYER };
  const rounds = count('VELDRA_ZAP_ROUNDS', 3);
  const zaps = count('VELDRA_ZAP_COUNT', 10);
  const uptime = () => execFileSync('uptime', { encoding: 'utf8' }).trim();

  console.log(`uptime before: ${uptime()}`);
  process.env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-bench-mpv-'));
  writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=x11\nao=null\n');
  const provider = await startProvider({ mediaDir: ensureMedia() });
  provider.setFile('player.m3u', playerM3u(provider.url));
  const display = await startDisplay();
  const times = { old: { hls: [] as number[], ts: [] as number[] }, new: { hls: [] as number[], ts: [] as number[] } };
  try {
    for (let round = 0; round < rounds; round++) {
      const order: ('old' | 'new')[] = round % 2 === 0 ? ['old', 'new'] : ['new', 'old'];
      for (const build of order) {
        const app = await startApp({ display, executable: builds[build], env: { MPV_HOME: mpvHome } });
        try {
          await seedDesktopPlaylist(app, 'Bench', { m3u: `${provider.url}/files/player.m3u` });
          const hls = await zapTimes(app, GROUPS.zapHls, ZAP_HLS, zaps);
          const ts = await zapTimes(app, GROUPS.zapTs, ZAP_TS, zaps);
          verbose(`round ${round + 1}, ${build}, HLS zaps (ms)`, hls);
          verbose(`round ${round + 1}, ${build}, MPEG-TS zaps (ms)`, ts);
          times[build].hls.push(...hls);
          times[build].ts.push(...ts);
        } finally {
          await app.kill();
        }
      }
    }
  } finally {
    await display.close();
    await provider.close();
    rmSync(mpvHome, { recursive: true, force: true });
  }

  const n = rounds * zaps;
  for (const [kind, label] of [
    ['hls', 'live HLS (2 s segments)'],
    ['ts', 'live MPEG-TS'],
  ] as const) {
    const before = times.old[kind];
    const after = times.new[kind];
    console.log(`zap time, ${label}, ${n} zaps each: old ${spread(before)}; new ${spread(after)}`);
    console.log(
      `  ratio new / old of the medians: ${(median(after) / median(before)).toFixed(2)} (${fmt(median(after))} / ${fmt(median(before))})`,
    );
  }
  console.log(`uptime after: ${uptime()}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
