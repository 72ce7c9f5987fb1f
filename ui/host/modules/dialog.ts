// Bridge module: the native open-file dialog (open only).
import { call } from './channel';

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

/** Resolves with null (cancelled), one path, or a list of paths (`multiple`). */
export async function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  return (await call('dialog_open', { ...options })) as string | string[] | null;
}
