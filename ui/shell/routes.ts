// The navigation model: a stack of routes whose last entry is the screen on
// show. It starts as the single route `home` and is never empty.

import type { CatalogItem } from '../content/catalog';

export type Route =
  | { id: 'home' }
  | { id: 'live' }
  | { id: 'guide' }
  | { id: 'browse'; kind: 'movie' | 'series' }
  | { id: 'movie'; item: CatalogItem }
  | { id: 'series'; item: CatalogItem }
  | { id: 'account' }
  | { id: 'playlists' }
  | { id: 'add' }
  | { id: 'settings' }
  | { id: 'files' };

export type RouteId = Route['id'];

export const HOME: Route = Object.freeze({ id: 'home' });
export const INITIAL_STACK: readonly Route[] = Object.freeze([HOME]);

/** The stack with `route` appended. */
export function pushRoute(stack: readonly Route[], route: Route): Route[] {
  return [...stack, route];
}

/** The stack without its last route; a single route is kept (the stack is never empty). */
export function popRoute(stack: readonly Route[]): readonly Route[] {
  return stack.length > 1 ? stack.slice(0, -1) : stack;
}

/** The stack reduced to `home`. */
export function homeStack(): Route[] {
  return [HOME];
}

export function topRoute(stack: readonly Route[]): Route {
  return stack[stack.length - 1] ?? HOME;
}

/**
 * A key that changes whenever the screen on show must be built afresh: a new
 * stack depth or a different route, including a browse route of the other kind.
 */
export function routeKey(stack: readonly Route[]): string {
  const top = topRoute(stack);
  const detail = top.id === 'browse' ? `:${top.kind}` : top.id === 'movie' || top.id === 'series' ? `:${top.item.id}` : '';
  return `${stack.length}:${top.id}${detail}`;
}
