// The reference page's service worker: the page, its scripts and styles come
// from the network when it answers and from this cache when it does not, so
// the page opens without the internet once it has been visited. A demo sound
// is kept once played.
const cacheName = "kelo-reference-page-v2";
const shell = ["/", "/app.js", "/style.css", "/client/index.js", "/client/mock.js", "/client/address.js", "/sounds/index.json"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(shell)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name !== cacheName) await caches.delete(name);
    await self.clients.claim();
  })());
});

// The page itself is one entry, whatever its query.
const keyFor = (request) => {
  const url = new URL(request.url);
  return url.pathname === "/index.html" ? "/" : url.pathname;
};

async function networkFirst(request) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    if (response.ok && response.status === 200) await cache.put(keyFor(request), response.clone());
    return response;
  } catch (failure) {
    const cached = await cache.match(keyFor(request));
    if (cached) return cached;
    throw failure;
  }
}

// A sound is played by ranges; the whole file is kept beside, once, and
// served whole when the network fails.
async function sound(request, event) {
  const cache = await caches.open(cacheName);
  const key = keyFor(request);
  try {
    const response = await fetch(request);
    if (response.ok && !(await cache.match(key)))
      event.waitUntil(fetch(key).then((whole) => whole.status === 200 ? cache.put(key, whole) : undefined).catch(() => {}));
    return response;
  } catch (failure) {
    const cached = await cache.match(key);
    if (cached) return cached;
    throw failure;
  }
}

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== self.location.origin) return;
  event.respondWith(url.pathname.startsWith("/sounds/") && url.pathname !== "/sounds/index.json"
                    ? sound(event.request, event) : networkFirst(event.request));
});
