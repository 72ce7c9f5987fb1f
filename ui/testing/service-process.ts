// Runs the real playlist service binary for integration tests: an ephemeral
// loopback port, a private database folder, and its admin command line.
// Imported by tests only (Node).

import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO_ROOT = fileURLToPath(new URL('../..', import.meta.url));

/** The service binary: `VELDRA_SERVICE_BIN`, else the main build's. Fails with how to get it when missing. */
export function serviceBinary(): string {
  const bin = process.env.VELDRA_SERVICE_BIN ?? join(REPO_ROOT, 'build', 'service', 'veldra-service');
  if (!existsSync(bin)) {
    throw new Error(
      `playlist service binary not found at ${bin}; build the target veldra-service (cmake --build <build dir> --target veldra-service) or set VELDRA_SERVICE_BIN`,
    );
  }
  return bin;
}

export interface RunningService {
  /** Base address including "/v1". */
  url: string;
  /** Runs `veldra-service admin --db <db> ...args` and returns its standard output. */
  admin(args: string[], stdin?: string): Promise<string>;
  /** Stops the server (SIGTERM) and waits for it; the database stays until `dispose`. */
  stop(): Promise<void>;
  /** Stops the server if running and removes its folder. */
  dispose(): Promise<void>;
}

export async function startService(options: string[] = []): Promise<RunningService> {
  const bin = serviceBinary();
  const dir = mkdtempSync(join(tmpdir(), 'veldra-service-'));
  const db = join(dir, 'db.sqlite');
  const child: ChildProcess = spawn(bin, ['serve', '--listen', '127.0.0.1:0', '--db', db, ...options], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  let errors = '';
  child.stderr!.on('data', (chunk: Buffer) => {
    errors += chunk.toString();
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`playlist service did not start within 10 s: ${errors}`)), 10_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /listening on (\S+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`playlist service exited with ${code}: ${errors}`));
    });
  });
  let running = true;
  const stop = async () => {
    if (!running) return;
    running = false;
    child.kill('SIGTERM');
    await exited;
  };
  return {
    url,
    stop,
    admin: (args, stdin) =>
      new Promise((resolve, reject) => {
        const run = execFile(bin, ['admin', '--db', db, ...args], (failure, stdout, stderr) => {
          if (failure) reject(new Error(`admin ${args.join(' ')} failed: ${stderr}`));
          else resolve(stdout);
        });
        // A command that needs no input may exit before reading it; its exit
        // status and messages tell the result, so a closed pipe is no error.
        run.stdin!.on('error', () => {});
        run.stdin!.end(stdin ?? '');
      }),
    dispose: async () => {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
