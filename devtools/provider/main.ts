// Command line for the fake provider:
//
//   npx tsx devtools/provider/main.ts [--port 0] [--media] [--file name=path]... [--fault json]...
//
// Prints the base address on the first line of standard output, then serves until
// interrupted. --media generates missing media first (ffmpeg); --file serves a
// local M3U file at /files/<name>; --fault adds a fault rule given as JSON, for
// example --fault '{"path":"/get.php","status":503}'.

import { readFileSync } from 'node:fs';
import { ensureMedia } from './media';
import { startProvider, type FaultRule } from './server';

function parseArgs(argv: string[]) {
  let port = 0;
  let media = false;
  const files: Record<string, Buffer> = {};
  const faults: FaultRule[] = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      const v = argv[++i];
      if (v === undefined) throw new Error(`${arg} needs a value`);
      return v;
    };
    if (arg === '--port') port = Number(value());
    else if (arg === '--media') media = true;
    else if (arg === '--file') {
      const v = value();
      const eq = v.indexOf('=');
      if (eq <= 0) throw new Error('--file expects name=path');
      files[v.slice(0, eq)] = readFileSync(v.slice(eq + 1));
    } else if (arg === '--fault') faults.push(JSON.parse(value()) as FaultRule);
    else throw new Error(`unknown option ${arg}`);
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port expects 0 to 65535');
  return { port, media, files, faults };
}

async function main() {
  let args: ReturnType<typeof parseArgs>;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`provider: ${(e as Error).message}\n`);
    process.exit(2);
  }
  if (args.media) ensureMedia();
  const provider = await startProvider({ port: args.port, m3uFiles: args.files, faults: args.faults });
  process.stdout.write(`${provider.url}\n`);
  const stop = () => void provider.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

void main();
