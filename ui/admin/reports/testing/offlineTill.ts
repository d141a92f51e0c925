// A till of its own per test over a real SQLite file, offline and not enrolled: only its own rows
// answer the reports. The console's warnings and errors of the services stay quiet.
import { afterEach, beforeEach, vi } from 'vitest';
import { devcloudPerFile } from '../../../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../../../data/testing/cloudLayer';

export function offlineTillPerTest(): { readonly layer: FreshCloudLayer } {
  const cloud = devcloudPerFile();
  let layer: FreshCloudLayer | undefined;
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    layer = await freshCloudLayer({ apiBase: cloud.apiBase });
    layer.setOnline(false);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    layer?.dispose();
  });
  return {
    get layer() {
      return layer as FreshCloudLayer;
    },
  };
}
