// The user interface's only way to the host: lazily loaded bridge modules, a
// generic `invoke` and `subscribe`. Typed commands live in commands.ts.
import { inDesktopShell } from './shell';
import type { EventEnvelope } from './modules/event';

export type { EventEnvelope } from './modules/event';

export interface BridgeModules {
  core: typeof import('./modules/core');
  event: typeof import('./modules/event');
  window: typeof import('./modules/window');
  webview: typeof import('./modules/webview');
  dialog: typeof import('./modules/dialog');
}
export type BridgeModuleName = keyof BridgeModules;
export type ModuleImporters = { [K in BridgeModuleName]: () => Promise<BridgeModules[K]> };

/**
 * Loads each bridge module the first time a feature needs it and keeps it for
 * later calls; concurrent first calls share one load, and a failed load is not
 * kept (the next call tries again).
 */
export function createModuleLoader(importers: ModuleImporters) {
  const loaded = new Map<BridgeModuleName, Promise<unknown>>();
  return function load<K extends BridgeModuleName>(name: K): Promise<BridgeModules[K]> {
    let p = loaded.get(name) as Promise<BridgeModules[K]> | undefined;
    if (!p) {
      p = importers[name]();
      loaded.set(name, p);
      p.catch(() => loaded.delete(name));
    }
    return p;
  };
}

// Each import() is its own chunk, named after its module.
export const loadBridgeModule = createModuleLoader({
  core: () => import('./modules/core'),
  event: () => import('./modules/event'),
  window: () => import('./modules/window'),
  webview: () => import('./modules/webview'),
  dialog: () => import('./modules/dialog'),
});

export const NOT_IN_SHELL = 'not in the desktop shell';

/** Invokes a host command; fails outside the desktop shell. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!inDesktopShell()) throw new Error(NOT_IN_SHELL);
  const core = await loadBridgeModule('core');
  return (await core.invoke(command, args)) as T;
}

/** Subscribes to a host event; resolves to the cancel function. Fails outside the desktop shell. */
export async function subscribe<P>(event: string, handler: (envelope: EventEnvelope<P>) => void): Promise<() => void> {
  if (!inDesktopShell()) throw new Error(NOT_IN_SHELL);
  const events = await loadBridgeModule('event');
  return events.listen<P>(event, handler);
}
