import { createRoot } from 'react-dom/client';
import { invoke } from '../rail';
import './styles/fonts.css';

createRoot(document.getElementById('root')!).render(<div className="ov-app" />);
invoke('bootstrap').catch(() => undefined);
