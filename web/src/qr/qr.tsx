import { startPage } from '../frame/startPage';
import { QRPage } from './QRPage';

startPage(<QRPage />, { errorBoundary: false, interfaceLanguage: true });
