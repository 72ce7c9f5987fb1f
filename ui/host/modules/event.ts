// Bridge module: event subscription.
import { addListener } from './channel';

export interface EventEnvelope<P> {
  event: string;
  id: number;
  payload: P;
}

let nextListenerId = 1;

/** Calls `handler` for every host event named `event`; resolves to the cancel function. */
export function listen<P>(event: string, handler: (envelope: EventEnvelope<P>) => void): Promise<() => void> {
  const id = nextListenerId++;
  return addListener((name, payload) => {
    if (name === event) handler({ event: name, id, payload: payload as P });
  });
}
