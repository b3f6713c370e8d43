import { osType } from '../bridge'
import { hasText, t } from '../i18n'

function currentType(): string {
  try {
    return osType()
  } catch {
    return ''  // no program behind the page
  }
}

// The system's own name, from the catalogue where it has one; an unknown type is shown as given.
export function osWord(type: string = currentType()): string {
  const key = `os.${type}`
  return hasText(key) ? t(key) : type
}
