// Audit page: the latest events of the installation's append-only audit file.
import { api, row, session } from '/static/common.js';

session().then(() => api('GET', '/api/audit?limit=500')).then((a) => {
  document.querySelector('#audit tbody').replaceChildren(...a.events.reverse().map((e) => row([e.at, e.user, e.address, e.event, e.detail])));
});
