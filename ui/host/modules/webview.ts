// Bridge module: the current web view's file drag-and-drop events.
import { addListener } from './channel';

export interface DragDropPayload {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export function onDragDropEvent(handler: (event: { payload: DragDropPayload }) => void): Promise<() => void> {
  return addListener((name, payload) => {
    if (name === 'webview-drag-drop') handler({ payload: payload as DragDropPayload });
  });
}
