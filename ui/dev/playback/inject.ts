// Entry of the script that tests evaluate inside the desktop app's own page
// (Qt's engine): a small video element over the page and the driving interface,
// without touching the product's listeners.
import { exposeTestbed } from './api';

const video = document.createElement('video');
video.setAttribute('playsinline', '');
video.style.cssText = 'position:fixed;right:8px;top:8px;width:320px;height:180px;z-index:2147483646;background:#000';
document.body.appendChild(video);
exposeTestbed(video);
