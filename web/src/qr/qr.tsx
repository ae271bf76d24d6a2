import { startPage } from '../frame/startPage';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { QRPage } from './QRPage';

startPage(
  <LocaleProvider>
    <QRPage />
  </LocaleProvider>,
);
