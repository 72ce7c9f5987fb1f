// A small handle on the host for the developer console and the end-to-end
// tests: the same calls the page itself can make, nothing more.
import { invoke, subscribe } from './bridge';
import { inDesktopShell } from './shell';
import { copyText, isWindowFullscreen, setWindowFullscreen } from './window';

export function exposeHostForDevelopers(scope: object = globalThis): void {
  Object.defineProperty(scope, 'veldraHost', {
    value: Object.freeze({ inDesktopShell, invoke, subscribe, isWindowFullscreen, setWindowFullscreen, copyText }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
}
