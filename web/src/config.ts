// Settings of the page that the back end does not give.

/** The hub's web site: the What's-new footer links to its changelog. */
export const HUB_SITE = "https://hub.brundax.net";

/** This application's product slug in the changelog. */
export const PRODUCT = "tag-editor";

/** Local-storage key of the last version whose release notes were shown. */
export const WHATS_NEW_KEY = "brundax:tag-editor-whatsnew-seen";

/** How the hub's keys begin; shown as the placeholder of the key entry. */
export const HUB_TOKEN_PREFIX = "bdx_";
