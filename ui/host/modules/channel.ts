// The page's end of the host's web channel, shared by the bridge modules. The
// channel is opened once, on the first call of any module.

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

/** A command's answer: ok, and the result or the failure text as JSON. */
type Answer = [boolean, string];

interface HostBridge {
  /**
   * `done` receives the answer when the command gave it at once (most do),
   * else an empty list: the answer then comes later on `answered`.
   */
  invoke(id: number, name: string, argsJson: string, done: (answer: Answer | []) => void): void;
  answered: Signal<[number, boolean, string]>;
  event: Signal<[string, string]>;
}

interface QWebChannelCtor {
  new (transport: unknown, ready: (channel: { objects: { bridge: HostBridge } }) => void): unknown;
}

type EventHandler = (name: string, payload: unknown) => void;

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

interface Connection {
  bridge: HostBridge;
  pending: Map<number, Pending>;
  listeners: Set<EventHandler>;
  nextId: number;
}

let connection: Promise<Connection> | null = null;

function loadTransportScript(): Promise<void> {
  if ((globalThis as { QWebChannel?: unknown }).QWebChannel) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/qwebchannel.js';
    script.onload = () => resolve();
    script.onerror = () => reject(new Error('bridge transport script failed to load'));
    document.head.appendChild(script);
  });
}

async function connect(): Promise<Connection> {
  await loadTransportScript();
  const Ctor = (globalThis as unknown as { QWebChannel: QWebChannelCtor }).QWebChannel;
  const transport = (globalThis as unknown as { qt: { webChannelTransport: unknown } }).qt.webChannelTransport;
  const bridge = await new Promise<HostBridge>((resolve) => {
    new Ctor(transport, (channel) => resolve(channel.objects.bridge));
  });
  const conn: Connection = { bridge, pending: new Map(), listeners: new Set(), nextId: 1 };
  bridge.answered.connect((id, ok, json) => settle(conn, id, ok, json));
  bridge.event.connect((name, json) => {
    let payload: unknown;
    try {
      payload = JSON.parse(json);
    } catch {
      return;
    }
    for (const listener of [...conn.listeners]) listener(name, payload);
  });
  return conn;
}

/** Settles call `id` with its answer; a call already settled or unknown is left alone. */
function settle(conn: Connection, id: number, ok: boolean, json: string): void {
  const call = conn.pending.get(id);
  if (!call) return;
  conn.pending.delete(id);
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    call.reject(new Error('bridge answered with invalid JSON'));
    return;
  }
  if (ok) call.resolve(value);
  else call.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
}

function open(): Promise<Connection> {
  if (!connection) {
    connection = connect();
    connection.catch(() => {
      connection = null;
    });
  }
  return connection;
}

/** Calls a host command; resolves with its JSON answer or fails with its failure text. */
export async function call(name: string, args: Record<string, unknown>): Promise<unknown> {
  const conn = await open();
  const id = conn.nextId++;
  return new Promise((resolve, reject) => {
    conn.pending.set(id, { resolve, reject });
    conn.bridge.invoke(id, name, JSON.stringify(args), (answer) => {
      if (answer.length === 2) settle(conn, id, answer[0], answer[1]);
    });
  });
}

/** Adds an event listener for all host events; returns its removal. */
export async function addListener(handler: EventHandler): Promise<() => void> {
  const conn = await open();
  conn.listeners.add(handler);
  return () => {
    conn.listeners.delete(handler);
  };
}
