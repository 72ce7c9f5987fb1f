// Bridge module: command invocation.
import { call } from './channel';

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return call(command, args);
}
