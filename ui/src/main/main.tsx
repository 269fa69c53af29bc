// The main page's entry: theme, sounds and context-menu suppression first, then the root.
import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/theme.css';
import './styles/screens.css';
import './styles/layers.css';
import './platform';
import { LauncherApp } from './LauncherApp';
import { installInterfaceSounds } from './sounds';

installInterfaceSounds();
createRoot(document.getElementById('root')!).render(<LauncherApp />);
