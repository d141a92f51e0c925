import { useEffect, useState } from 'react';
import { appVersionLoaded, getCachedAppVersion } from '../data/appVersion';

export function VersionLine({ className }: { className?: string }) {
  const [version, setVersion] = useState(getCachedAppVersion);
  useEffect(() => {
    let alive = true;
    void appVersionLoaded.then((v) => alive && setVersion(v));
    return () => {
      alive = false;
    };
  }, []);
  if (!version) return null;
  return <span className={className}>Version {version}</span>;
}
