// The TV Guide scrolled in the desktop host's engine (the built player under
// Xvfb, Qt WebEngine) on the demo provider's Xtream account (300 channels,
// its generated guide fetched and stored by the host): 300 frames down the
// channels and 300 frames across the time line, one wheel step per frame
// (the grid scrolls by its own offsets, so the wheel is what moves it),
// turning back every 100 frames so that no run rests at an end. A frame counts
// as dropped when it took more than 1.5 × 16.7 ms; the same loop without
// wheel steps gives the engine's frame loop at rest on this machine.
// Run: npx tsx bench/screens/guide.ts   (needs ./dev build; prints one JSON line per figure)
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { ARTIFACTS, resizeWindow, startApp, startDisplay, windowGeometry } from '../../ui/e2e/harness';
import { DEMO_ACCOUNTS } from '../../devtools/provider/demo';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { startService } from '../../ui/testing/service-process';

const FRAMES = 300;
const STEP_PX = 120;

/**
 * Dispatches one wheel step per frame on the grid for `frames` frames;
 * answers per frame its interval, the programme cells mounted in it and the
 * placeholder rows on show at its end (a placeholder means a window of the
 * guide was still out).
 */
function wheelFrames(axis: 'down' | 'across' | 'rest', frames: number): string {
  return `new Promise((resolve) => {
    const grid = document.querySelector('[data-screen=guide] .guide-grid');
    const out = [];
    let added = 0;
    const watch = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList && n.classList.contains('guide-cell')) added++;
    });
    watch.observe(grid, { childList: true, subtree: true });
    let last = 0;
    let i = 0;
    const tick = (t) => {
      if (last) out.push({ gap: t - last, added, placeholders: grid.querySelectorAll('.guide-lane.placeholder').length });
      added = 0;
      last = t;
      if (i >= ${frames}) {
        watch.disconnect();
        return resolve(out);
      }
      const sign = Math.floor(i / 100) % 2 === 0 ? 1 : -1;
      i++;
      if (${JSON.stringify(axis)} !== 'rest') {
        const delta = sign * ${STEP_PX};
        grid.dispatchEvent(new WheelEvent('wheel', {
          bubbles: true,
          cancelable: true,
          deltaY: ${JSON.stringify(axis)} === 'down' ? delta : 0,
          deltaX: ${JSON.stringify(axis)} === 'across' ? delta : 0,
        }));
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })`;
}

/**
 * CPU time (user + system, ms) used so far by the processes of a process
 * group: the player and its web engine helpers. Unlike frame intervals it
 * hardly depends on what else the machine runs, so runs at different loads
 * compare.
 */
function groupCpuMs(pgid: number): number {
  const tick = 10; // ms per clock tick (USER_HZ 100 on Linux)
  let total = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // Fields after the command name, which is in parentheses and may hold spaces.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(f[2]) !== pgid) continue;
    total += (Number(f[11]) + Number(f[12])) * tick;
  }
  return total;
}

interface Frame {
  gap: number;
  added: number;
  placeholders: number;
}

function figures(frames: Frame[], cpuMs: number) {
  const sorted = frames.map((f) => f.gap).sort((a, b) => a - b);
  const dropped = frames.flatMap((f, i) => (f.gap > 16.7 * 1.5 ? [{ frame: i, ms: +f.gap.toFixed(1), cellsMounted: f.added }] : []));
  return {
    frames: frames.length,
    dropped: dropped.length,
    medianFrameMs: +sorted[sorted.length >> 1].toFixed(2),
    worstFrameMs: +sorted[sorted.length - 1].toFixed(2),
    // The player's processes, all threads, per frame of the run.
    cpuMsPerFrame: +(cpuMs / frames.length).toFixed(2),
    framesWithPlaceholders: frames.filter((f) => f.placeholders > 0).length,
    // Which frames were dropped and how many programme cells each mounted: tells a column build from other work.
    droppedFrames: dropped,
  };
}

async function main() {
  const provider = await startProvider({ mediaDir: ensureMedia(), accounts: DEMO_ACCOUNTS });
  const service = await startService(['--self-service', 'on']);
  const display = await startDisplay();
  const app = await startApp({ display, env: { VELDRA_SERVICE_URL: service.url } });
  try {
    const win = await windowGeometry(display);
    await resizeWindow(display, win.id, 1280, 760);
    const page = app.page;
    const chip = await page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    const code = (await chip.textContent())!.trim();
    await service.admin(
      ['add', code, '--name', 'Demo Xtream', '--xtream', provider.url, '--user', 'demo', '--password-stdin', '--default'],
      'demo\n',
    );
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    await page.waitForSelector('[data-screen=home]', { timeout: 60000 });
    await page.click('[data-screen=home] [data-action=tv_guide]');
    await page.waitForSelector('[data-screen=guide] [data-row="0"] .guide-cell', { timeout: 120000 });
    // Settle: pictures, fonts and the first windows.
    await page.waitForTimeout(1500);
    const pgid = app.proc.pid!;
    const run = async (axis: 'down' | 'across' | 'rest') => {
      const cpu = groupCpuMs(pgid);
      const frames = (await page.evaluate(wheelFrames(axis, FRAMES))) as Frame[];
      return figures(frames, groupCpuMs(pgid) - cpu);
    };
    const out = [
      { figure: 'guide frame loop at rest (no scrolling)', ...(await run('rest')) },
      { figure: `guide scrolled down, ${STEP_PX} px per frame`, ...(await run('down')) },
      { figure: `guide scrolled across, ${STEP_PX} px per frame`, ...(await run('across')) },
    ];
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}/bench-guide-after-scroll.png` });
    for (const line of out) console.log(JSON.stringify(line));
  } finally {
    await app.kill();
    await display.close();
    await service.dispose();
    await provider.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
