// Two checks of what a page shows, run inside the page (Playwright's page.evaluate):
// - untranslated texts: in the pseudo-locale every catalogue text is wrapped in [ ] with accented
//   letters, so a visible text or label with a plain ASCII letter outside the brackets did not come
//   from the catalogue. Data that is not language (product names, addresses, versions, paths, the
//   program's own words under "Details") sits in elements marked translate="no".
// - overflow: an element whose text is cut (scrolls inside a box that hides it) or that reaches past
//   the window's 800 x 600.

function findUntranslated() {
  const plain = (text) => /[A-Za-z]/.test(text.replace(/\[[^\]]*\]/g, ''));
  const exempt = (el) => !!el.closest('[translate="no"]');
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
  };
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    const text = node.textContent.trim();
    if (!text || !el || exempt(el) || !visible(el) || el.closest('svg[aria-hidden="true"]')) continue;
    if (plain(text)) found.push(`text "${text}" in <${el.tagName.toLowerCase()} class="${el.className}">`);
  }
  for (const el of document.body.querySelectorAll('[title], [aria-label], [alt], [placeholder]')) {
    if (exempt(el)) continue;
    for (const name of ['title', 'aria-label', 'alt', 'placeholder']) {
      const value = el.getAttribute(name);
      if (value && plain(value)) found.push(`${name} "${value}" of <${el.tagName.toLowerCase()} class="${el.className}">`);
    }
  }
  return found;
}

function findOverflow() {
  const found = [];
  const describe = (el) => {
    const text = (el.textContent || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 60);
    return `<${el.tagName.toLowerCase()} class="${el.className}"> "${text}"`;
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') || el.closest('[hidden]')) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const hasText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const hides = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    // Scroll containers (the content area, a details box) may scroll; text boxes may not cut.
    const scrolls = ['auto', 'scroll'].includes(style.overflowX) || ['auto', 'scroll'].includes(style.overflowY);
    if (hasText && hides && !scrolls && el.scrollWidth > el.clientWidth + 1) found.push(`cut: ${describe(el)}`);
    if (hasText && (box.right > window.innerWidth + 1 || box.left < -1)) found.push(`outside the window: ${describe(el)}`);
  }
  const content = document.querySelector('main.content');
  if (content && content.scrollWidth > content.clientWidth + 1) found.push(`the content area scrolls sideways (${content.scrollWidth} px in ${content.clientWidth})`);
  return found;
}

export const untranslatedTexts = (page) => page.evaluate(findUntranslated);
export const overflowingTexts = (page) => page.evaluate(findOverflow);
