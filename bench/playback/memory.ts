// Memory of a process tree, read from /proc: proportional set size (PSS), so
// pages shared between the browser's processes are counted once in total.

import { readdirSync, readFileSync } from 'node:fs';

const pids = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d));
const read = (path: string) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return ''; // The process ended meanwhile.
  }
};

/** Processes whose command line contains `marker`. */
export function processesNaming(marker: string): Set<string> {
  return new Set(pids().filter((pid) => read(`/proc/${pid}/cmdline`).includes(marker)));
}

/** `roots` and all their descendants, as process ids. */
export function descendants(roots: Set<string>): string[] {
  const all = pids();
  const parent = new Map(all.map((pid) => [pid, /PPid:\s+(\d+)/.exec(read(`/proc/${pid}/status`))?.[1] ?? '']));
  const ours = new Set(roots);
  let grew = true;
  while (grew) {
    grew = false;
    for (const pid of all) {
      if (!ours.has(pid) && ours.has(parent.get(pid) ?? '')) {
        ours.add(pid);
        grew = true;
      }
    }
  }
  return [...ours];
}

/** PSS in kB of `roots` and all their descendants, per process (pid, command name). */
export function treePss(roots: Set<string>): Array<{ pid: string; name: string; kb: number }> {
  return descendants(roots).map((pid) => ({
    pid,
    name:
      read(`/proc/${pid}/cmdline`)
        .split('\0')
        .find((a) => a.startsWith('--type=')) ?? read(`/proc/${pid}/comm`).trim(),
    kb: Number(/Pss:\s+(\d+)/.exec(read(`/proc/${pid}/smaps_rollup`))?.[1] ?? 0),
  }));
}

/** Sum of PSS in kB of `roots` and all their descendants. */
export function treePssKb(roots: Set<string>): number {
  return treePss(roots).reduce((sum, p) => sum + p.kb, 0);
}
