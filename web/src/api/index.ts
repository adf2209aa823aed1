// The command client that the page uses: the bridge client inside the desktop program, the
// sample mode in an ordinary browser. Chosen once, when the script loads.
import { findBridge } from "./bridge";
import { bridgeApi, type Api } from "./client";
import { mockApi } from "./mock";

const bridge = findBridge();

export const sampleMode = bridge === null;
export const api: Api = bridge ? bridgeApi(bridge) : mockApi;
export { invokeCommand, errorText } from "./bridge";
export type { Api } from "./client";
