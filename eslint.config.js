// Import rules that keep the user interface's layers as they are meant to be:
// each product folder imports only the folders below it, so no two folders can
// import each other; test support, development pages and end-to-end suites stay
// out of what ships; no module is part of an import cycle. Parsing only, no type
// information, so a run over the tree takes seconds.

import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import tseslint from 'typescript-eslint';

/** Each product folder of `ui/` and the folders it may import; any other product folder is forbidden. */
const MAY_IMPORT = {
  i18n: [],
  assets: [],
  host: [],
  content: ['i18n'],
  service: ['content', 'host', 'i18n'],
  shell: ['service', 'content', 'host', 'i18n', 'assets'],
  screens: ['shell', 'service', 'content', 'host', 'i18n', 'assets'],
  playback: ['shell', 'service', 'content', 'host', 'i18n', 'assets'],
};
const PRODUCT = Object.keys(MAY_IMPORT);

/** Outside the product: nothing that ships may import these. */
const NOT_SHIPPED = ['./ui/testing', './ui/dev', './ui/e2e', './devtools', './bench'];

const layerZones = PRODUCT.map((folder) => ({
  target: `./ui/${folder}`,
  from: [
    './ui/main.tsx',
    ...PRODUCT.filter((other) => other !== folder && !MAY_IMPORT[folder].includes(other)).map((other) => `./ui/${other}`),
  ],
  message: `ui/${folder} may import only ${MAY_IMPORT[folder].map((f) => `ui/${f}`).join(', ') || 'itself'}; the route table and wiring belong in ui/main.tsx.`,
}));

const shippedZones = [
  ...PRODUCT.map((folder) => ({
    target: `./ui/${folder}`,
    from: NOT_SHIPPED,
    message: 'test and development code stays out of the product.',
  })),
  { target: './ui/main.tsx', from: NOT_SHIPPED, message: 'test and development code stays out of the product.' },
];

const TESTS = ['**/*.test.ts', '**/*.test.tsx'];

export default [
  { ignores: ['build/**', 'node_modules/**', '**/*.d.ts'] },
  {
    files: ['**/*.{ts,tsx,js}'],
    languageOptions: { parser: tseslint.parser, ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { 'import-x': importX },
    settings: {
      // Modules the cycle check follows are parsed as TypeScript too.
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
    },
  },
  {
    // Shipped modules: the layers and nothing from outside the product.
    files: ['ui/**/*.{ts,tsx}'],
    ignores: [...TESTS, 'ui/testing/**', 'ui/dev/**', 'ui/e2e/**'],
    rules: {
      'import-x/no-restricted-paths': ['error', { zones: [...layerZones, ...shippedZones] }],
    },
  },
  {
    // Tests beside the code keep its layers and may use the shared test support.
    files: TESTS.map((glob) => `ui/${glob}`),
    ignores: ['ui/e2e/**'],
    rules: {
      'import-x/no-restricted-paths': ['error', { zones: layerZones }],
    },
  },
];
