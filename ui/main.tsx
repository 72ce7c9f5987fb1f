// Page entry. Order matters: the bridge transport guard first, then the
// diagnostics listeners, then the application mounts.
import { installTransportGuard } from './host/shell';
import { mountApplication } from './shell/mount';
import { exposeHostForDevelopers } from './host/devtools';

installTransportGuard();
exposeHostForDevelopers();
mountApplication(document.getElementById('root'));
