// Parses an XMLTV file with the npm parser @iptv/xmltv (the comparison of the
// guide benchmark). Reading the file into a string is not timed; the parse is.
// Prints {"parseMs","cpuMs","programmes","maxRssMb"} as one JSON line.
import { readFileSync } from 'node:fs';
import { parseXmltv } from '@iptv/xmltv';

const text = readFileSync(process.argv[2], 'utf8');
const t0 = performance.now();
const c0 = process.cpuUsage();
const guide = parseXmltv(text);
const parseMs = performance.now() - t0;
const cpu = process.cpuUsage(c0);
const programmes = guide.programmes?.length ?? 0;
// CPU time covers every thread of the process (the collector's too).
console.log(
  JSON.stringify({ parseMs, cpuMs: (cpu.user + cpu.system) / 1000, programmes, maxRssMb: process.resourceUsage().maxRSS / 1024 }),
);
