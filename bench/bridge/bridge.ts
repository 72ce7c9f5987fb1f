// Bridge round trip: 1000 sequential command calls from the page of the real
// desktop app (under its own virtual display), timed in the page.
import { startApp, startDisplay } from '../../ui/e2e/harness';

declare const veldraHost: { invoke(name: string, args?: Record<string, unknown>): Promise<unknown> };

const CALLS = 1000;

const display = await startDisplay();
const app = await startApp({ display });
try {
  const times = await app.page.evaluate(async (n) => {
    for (let i = 0; i < 50; i++) await veldraHost.invoke('mpv_available'); // warm-up
    const t: number[] = [];
    for (let i = 0; i < n; i++) {
      const s = performance.now();
      await veldraHost.invoke('mpv_available');
      t.push(performance.now() - s);
    }
    return t;
  }, CALLS);
  times.sort((a, b) => a - b);
  const q = (p: number) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  console.log(
    `bridge round trip (${CALLS} sequential mpv_available calls): median ${q(0.5).toFixed(3)} ms, ` +
      `p99 ${q(0.99).toFixed(3)} ms, max ${times[times.length - 1].toFixed(3)} ms (target: median <= 0.5 ms)`,
  );
} finally {
  await app.kill();
  await display.close();
}
