// The page's origin facts shared by the bridge guard and the build (which
// writes the content security policy into index.html).

/** Name of the bridge's local HTTP pseudo-host (under the reserved "localhost" domain). */
export const PSEUDO_HOST = 'ipc.localhost';

/** The content security policy of the page, exactly as served. */
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; worker-src 'self' blob:; img-src 'self' data: blob: http: https:; " +
  "media-src 'self' data: blob: http: https:; connect-src 'self' data: blob: http: https: ipc: " +
  `http://${PSEUDO_HOST}` +
  "; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
