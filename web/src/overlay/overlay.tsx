import { startPage } from '../frame/startPage';
import { OverlayPage } from './OverlayPage';

startPage(<OverlayPage />);
