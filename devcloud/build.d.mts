export declare const DIST: string;
/** Builds when the sources changed since the last build; answers the path of the entry point. */
export declare function ensureBuilt(): Promise<string>;
