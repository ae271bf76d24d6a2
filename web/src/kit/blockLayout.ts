import type { CaptionSegment } from './types';

/** Bubbles per block while the list grows at its end; about the square root of a long presentation. */
export const BLOCK_SIZE = 64;

export interface Block {
  key: string;
  segments: CaptionSegment[];
}

/**
 * Which of the bubbles that were listed before keep their place among each other: the largest set
 * whose old positions still ascend in the new order. Ties go to bubbles whose time did not change,
 * so when a bubble is moved by a new time its unchanged neighbours are the ones that stay.
 * `previous[i]` is the old position of the bubble now at i (-1 for a new one).
 */
function keptBubbles(previous: Int32Array, steady: Uint8Array, previousCount: number): Uint8Array {
  const count = previous.length;
  const kept = new Uint8Array(count);
  // Prefix maximum over old positions (a Fenwick tree): the best chain ending below a position.
  const treeValue = new Float64Array(previousCount + 1);
  const treeAt = new Int32Array(previousCount + 1).fill(-1);
  const link = new Int32Array(count).fill(-1);
  const best = new Float64Array(count);
  let top = -1;
  for (let i = 0; i < count; i++) {
    const old = previous[i];
    if (old < 0) continue;
    let value = 0;
    let from = -1;
    for (let k = old; k > 0; k -= k & -k) {
      if (treeValue[k] > value) {
        value = treeValue[k];
        from = treeAt[k];
      }
    }
    // Each kept bubble counts far more than any number of tie-breaks.
    best[i] = value + (count + 1) + steady[i];
    link[i] = from;
    for (let k = old + 1; k <= previousCount; k += k & -k) {
      if (best[i] > treeValue[k]) {
        treeValue[k] = best[i];
        treeAt[k] = i;
      }
    }
    if (top < 0 || best[i] > best[top]) top = i;
  }
  for (let i = top; i >= 0; i = link[i]) kept[i] = 1;
  return kept;
}

/**
 * Splits a caption list into blocks, one wrapper element each, so that the engine re-lays out only
 * the block whose bubble changed and React skips unchanged blocks.
 *
 * A bubble's block is its parent element, and a new parent would rebuild the bubble and replay its
 * fade-in. So every bubble that keeps its place among the others keeps its block, whatever moves
 * around it; only a bubble that moves (or is new) is given a block, that of a neighbour where this
 * keeps every block in one piece, else a new one. Each block is then one run of the list, and its
 * key never changes.
 */
export class BlockLayout {
  private previousIndex = new Map<string, number>();
  private previousSegments: readonly CaptionSegment[] = [];
  private previousBlocks: number[] = [];
  private nextBlock = 0;

  layout(segments: readonly CaptionSegment[]): Block[] {
    const blocks = this.grows(segments) ? this.placeAtEnd(segments) : this.place(segments);
    const runs: Block[] = [];
    const seen = new Set<number>();
    const count = segments.length;
    for (let i = 0; i < count; i++) {
      if (i === 0 || blocks[i] !== blocks[i - 1]) {
        // Blocks are runs by construction; a second run of one block would still get a key of its own.
        const key = seen.has(blocks[i]) ? `${blocks[i]}.${i}` : String(blocks[i]);
        seen.add(blocks[i]);
        runs.push({ key, segments: [] });
      }
      runs[runs.length - 1].segments.push(segments[i]);
    }
    this.previousSegments = segments;
    this.previousBlocks = blocks;
    return runs;
  }

  /**
   * Whether the list is the previous one with records replaced in place and new ones at its end: what
   * almost every caption event does, so that case skips the search for moved bubbles.
   */
  private grows(segments: readonly CaptionSegment[]): boolean {
    const previous = this.previousSegments;
    if (segments.length < previous.length) return false;
    for (let i = 0; i < previous.length; i++) if (segments[i].id !== previous[i].id) return false;
    return true;
  }

  /** Every listed bubble keeps its block; the new ones at the end join the last block until it is full. */
  private placeAtEnd(segments: readonly CaptionSegment[]): number[] {
    const blocks = this.previousBlocks.slice();
    const start = blocks.length;
    let last = start > 0 ? blocks[start - 1] : -1;
    let size = 0;
    for (let i = start - 1; i >= 0 && blocks[i] === last; i--) size++;
    for (let i = start; i < segments.length; i++) {
      if (last < 0 || size >= BLOCK_SIZE) {
        last = this.nextBlock++;
        size = 0;
      }
      blocks.push(last);
      size++;
      this.previousIndex.set(segments[i].id, i);
    }
    return blocks;
  }

  /** Blocks of a list in which bubbles may have moved, gone or come anywhere. */
  private place(segments: readonly CaptionSegment[]): number[] {
    const count = segments.length;
    const previous = new Int32Array(count);
    const steady = new Uint8Array(count);
    let ascending = true;
    let last = -1;
    for (let i = 0; i < count; i++) {
      const old = this.previousIndex.get(segments[i].id) ?? -1;
      previous[i] = old;
      if (old < 0) continue;
      steady[i] = this.previousSegments[old].timestamp === segments[i].timestamp ? 1 : 0;
      if (old < last) ascending = false;
      last = old;
    }
    const kept = ascending ? previous.map((old) => (old < 0 ? 0 : 1)) : keptBubbles(previous, steady, this.previousSegments.length);

    const blocks: number[] = new Array<number>(count);
    const sizes = new Map<number, number>();
    // The block of the next kept bubble at or after each place, -1 when none follows.
    const nextKept = new Int32Array(count + 1).fill(-1);
    for (let i = count - 1; i >= 0; i--) {
      if (kept[i]) {
        const block = this.previousBlocks[previous[i]];
        blocks[i] = block;
        nextKept[i] = block;
        sizes.set(block, (sizes.get(block) ?? 0) + 1);
      } else {
        nextKept[i] = nextKept[i + 1];
      }
    }
    let before = -1;
    for (let i = 0; i < count; i++) {
      if (!kept[i]) {
        const after = nextKept[i + 1];
        let block: number;
        if (before >= 0 && (before === after || (sizes.get(before) ?? 0) < BLOCK_SIZE)) block = before;
        else if (after >= 0 && (sizes.get(after) ?? 0) < BLOCK_SIZE) block = after;
        else block = this.nextBlock++;
        blocks[i] = block;
        sizes.set(block, (sizes.get(block) ?? 0) + 1);
      }
      before = blocks[i];
    }
    this.previousIndex = new Map(segments.map((segment, i) => [segment.id, i]));
    return blocks;
  }
}
