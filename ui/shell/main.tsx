import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles.css';
import { AppRoot } from './AppRoot';
import { Root } from './Root';
import { appStartup } from './startup';

// The boot chain and the first render start together; the gate shows the loading view meanwhile.
appStartup.boot();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root>
      <AppRoot />
    </Root>
  </StrictMode>,
);
